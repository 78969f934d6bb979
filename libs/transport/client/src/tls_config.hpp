#pragma once
// The TLS configuration's insides, for the connection code.

#include <boost/asio/ssl/context.hpp>

#include "vl/client/tls.hpp"

namespace vl::client {

class TlsConfig {
 public:
  explicit TlsConfig(boost::asio::ssl::context ctx) : ctx_(std::move(ctx)) {}
  // OpenSSL reads the context from several connections; nothing changes it after construction.
  boost::asio::ssl::context& context() const { return ctx_; }

 private:
  mutable boost::asio::ssl::context ctx_;
};

}  // namespace vl::client
