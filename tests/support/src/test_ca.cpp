/*
 * Creates a throwaway certificate authority in memory and issues server certificates signed by it.
 * The constructor makes a self-signed root and keeps it as PEM text; issue() parses that text
 * again on each call, builds a leaf with a new key and returns both as PEM. A failed check throws,
 * and the owning pointers then release the OpenSSL objects.
 */
#include "vl/testing/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace vl::testing {
namespace {

struct Free {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(X509* x) const { X509_free(x); }
  void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

std::string to_pem(X509* cert) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "write cert");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO and have no terminating zero, so they are copied by length before
  // it is freed.
  return {data, static_cast<std::size_t>(n)};
}

std::string to_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "write key");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return {data, static_cast<std::size_t>(n)};
}

Key read_key(const std::string& pem) {
  // The BIO reads straight from `pem` without copying it, so the string must outlive the parse.
  // Bad input gives a null result, which issue() checks for.
  std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}
Cert read_cert(const std::string& pem) {
  std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context supplies the certificates that some values are computed from: "hash" for the key
  // identifier is derived from the subject's public key, which must therefore be set already.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// A null issuer makes the certificate name itself as issuer, as a root does. The result is
// unsigned, because extensions must be added before the signature that covers them.
Cert make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, long serial) {
  Cert cert(X509_new());
  // Versions count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past tolerates clocks that differ a little.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  return cert;
}

}  // namespace

TestCa::TestCa(const std::string& name) {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  Cert cert = make_cert(key.get(), name, nullptr, 1);
  add_ext(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign root");
  root_ = {to_pem(cert.get()), to_pem(key.get())};
}

KeyPair TestCa::issue(const std::vector<std::string>& dns, const std::vector<std::string>& ips) const {
  Key root_key = read_key(root_.key_pem);
  Cert root = read_cert(root_.cert_pem);
  Key key(EVP_EC_gen("P-256"));
  check(key && root_key && root, "leaf key");
  // The root has serial 1, so leaves start at 2; the counter is shared by all TestCa objects.
  static long serial = 2;
  Cert cert = make_cert(key.get(), dns.empty() ? "leaf" : dns.front(), root.get(), serial++);
  std::string san;
  // Names are joined with commas: "a.test" and "b.test" give "DNS:a.test,DNS:b.test". With no
  // names or addresses the extension is left out.
  for (const auto& d : dns) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& ip : ips) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  if (!san.empty()) add_ext(cert.get(), root.get(), NID_subject_alt_name, san);
  add_ext(cert.get(), root.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert.get(), root.get(), NID_ext_key_usage, "serverAuth");
  check(X509_sign(cert.get(), root_key.get(), EVP_sha256()) > 0, "sign leaf");
  return {to_pem(cert.get()), to_pem(key.get())};
}

}  // namespace vl::testing
