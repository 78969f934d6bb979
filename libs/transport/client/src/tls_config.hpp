#pragma once
// The TLS configuration's insides, for the connection code.

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <mutex>
#include <string>

#include "vl/client/tls.hpp"

namespace vl::client {

class TlsConfig {
 public:
  explicit TlsConfig(boost::asio::ssl::context ctx);
  ~TlsConfig();
  TlsConfig(const TlsConfig&) = delete;
  TlsConfig& operator=(const TlsConfig&) = delete;

  // OpenSSL reads the context from several connections; nothing but the session kept for
  // resumption changes after construction.
  boost::asio::ssl::context& context() const { return ctx_; }

  // Before the handshake of a connection to `peer` ("host:port"; it must outlive the connection):
  // offers the session of the last successful handshake with that peer, and keeps whatever
  // session this connection is given next. OpenSSL keeps nothing on the client side by itself.
  void resume(SSL* ssl, const std::string& peer) const;

 private:
  static int on_new_session(SSL* ssl, SSL_SESSION* session);

  mutable boost::asio::ssl::context ctx_;
  mutable std::mutex mu_;
  mutable std::string peer_;               // whom session_ is for
  mutable SSL_SESSION* session_ = nullptr;  // owned
};

}  // namespace vl::client
