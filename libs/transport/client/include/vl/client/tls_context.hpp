#pragma once
// The TLS context under a configuration, for the program's other https clients (the updater's
// downloads), so they speak with the same versions, suites and roots as the session. Each
// connection checks its peer's name itself, as the session's connections do.

#include <boost/asio/ssl/context.hpp>

#include "vl/client/tls.hpp"

namespace vl::client {

boost::asio::ssl::context& tls_context(const TlsConfig& tls);

}  // namespace vl::client
