#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <vector>

#include "tls_config.hpp"
#include "assembly.hpp"

namespace vl::client {
namespace {

// Where OpenSSL keeps our pointers: the configuration on its context, the peer on a connection.
int context_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}
int peer_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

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

TlsConfig::TlsConfig(boost::asio::ssl::context ctx) : ctx_(std::move(ctx)) {
  SSL_CTX* native = ctx_.native_handle();
  SSL_CTX_set_ex_data(native, context_index(), this);
  // Sessions go to on_new_session only; the context's own cache would keep them by session id,
  // which a client never looks up.
  SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(native, &TlsConfig::on_new_session);
}

TlsConfig::~TlsConfig() {
  if (session_ != nullptr) SSL_SESSION_free(session_);
}

void TlsConfig::resume(SSL* ssl, const std::string& peer) const {
  SSL_set_ex_data(ssl, peer_index(), const_cast<std::string*>(&peer));
  std::lock_guard lock(mu_);
  if (session_ != nullptr && peer_ == peer) SSL_set_session(ssl, session_);
}

// A TLS 1.2 session once its handshake is done; a TLS 1.3 ticket whenever the server sends one
// (after the handshake, read with the first data).
int TlsConfig::on_new_session(SSL* ssl, SSL_SESSION* session) {
  auto* self = static_cast<const TlsConfig*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), context_index()));
  const auto* peer = static_cast<const std::string*>(SSL_get_ex_data(ssl, peer_index()));
  if (self == nullptr || peer == nullptr || SSL_SESSION_is_resumable(session) != 1) return 0;
  // A copy: OpenSSL marks a connection's own session unusable when that connection ends without
  // a TLS close, which is how most drops end.
  SSL_SESSION* copy = SSL_SESSION_dup(session);
  if (copy == nullptr) return 0;
  std::lock_guard lock(self->mu_);
  if (self->session_ != nullptr) SSL_SESSION_free(self->session_);
  self->session_ = copy;
  self->peer_ = *peer;
  return 0;
}

std::expected<SharedTls, std::string> session_tls_config() { return build(kBuiltinRoots); }

std::expected<SharedTls, std::string> tls_config_over(std::span<const std::string_view> pem_roots) {
  return build(pem_roots);
}
std::size_t builtin_root_count() { return std::size(kBuiltinRoots); }

}  // namespace vl::client
