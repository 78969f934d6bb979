#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <vector>

#include "tls_config.hpp"
#include "vl/client/testing.hpp"

namespace vl::client {
namespace {

// Generated at build time from the per-root Mozilla certificates: `kBuiltinRoots`, PEM texts.
#include "builtin_roots.inc"

std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "TLS library failure";
  std::array<char, 256> buf{};
  ERR_error_string_n(code, buf.data(), buf.size());
  return buf.data();
}

std::expected<SharedTls, std::string> build(std::span<const std::string_view> pem_roots) {
  namespace ssl = boost::asio::ssl;
  ssl::context ctx(ssl::context::tls_client);
  SSL_CTX* native = ctx.native_handle();
  auto fail = [](std::string what) { return std::unexpected("unexpected error: " + std::move(what)); };

  // A fresh store holding only our roots; the default verify paths are never loaded.
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return fail(openssl_error());
  SSL_CTX_set_cert_store(native, store);
  for (std::string_view pem : pem_roots) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (cert == nullptr) return fail(openssl_error());
    const int added = X509_STORE_add_cert(store, cert);
    X509_free(cert);
    if (added != 1) return fail(openssl_error());
  }

  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1) {
    return fail(openssl_error());
  }
  if (SSL_CTX_set_ciphersuites(native, "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256") != 1 ||
      SSL_CTX_set_cipher_list(native,
                              "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
                              "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:"
                              "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305") != 1) {
    ERR_clear_error();
    return fail("no usable cipher suites configured");
  }
  if (SSL_CTX_set1_groups_list(native, "X25519:P-256:P-384") != 1) {
    ERR_clear_error();
    return fail("no kx groups configured");
  }
  if (SSL_CTX_set1_sigalgs_list(native,
                                "ECDSA+SHA384:ECDSA+SHA256:ed25519:rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:"
                                "rsa_pss_rsae_sha256:RSA+SHA512:RSA+SHA384:RSA+SHA256") != 1) {
    return fail(openssl_error());
  }
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  return std::make_shared<const TlsConfig>(std::move(ctx));
}

}  // namespace

std::expected<SharedTls, std::string> session_tls_config() { return build(kBuiltinRoots); }

namespace testing {
std::expected<SharedTls, std::string> make_tls_config(std::span<const std::string_view> pem_roots) {
  return build(pem_roots);
}
std::size_t builtin_root_count() { return std::size(kBuiltinRoots); }
}  // namespace testing

}  // namespace vl::client
