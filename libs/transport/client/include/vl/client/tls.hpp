#pragma once
// The TLS client configuration shared by every connection attempt of one session client: TLS 1.3
// and 1.2 only, fixed suites, groups and signature schemes, verification against a built-in table
// of public web roots. The system's certificate store is never consulted.

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vl::client {

class TlsConfig;  // immutable once built
using SharedTls = std::shared_ptr<const TlsConfig>;

// The configuration over the built-in root table. Fails only with "unexpected error: {}".
std::expected<SharedTls, std::string> session_tls_config();

}  // namespace vl::client
