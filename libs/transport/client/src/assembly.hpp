#pragma once
// A session client from its parts. The product passes the built-in roots, the fixed durations and
// the Ogg muxer; the test seams (testing/) pass their own.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core.hpp"
#include "vl/client/session.hpp"

namespace vl::client {

std::expected<NewSession, std::string> assemble_session(TransportConfig config, SharedTls tls, SessionTunables tunables,
                                                        MuxerFactory muxers);

std::expected<SharedTls, std::string> tls_config_over(std::span<const std::string_view> pem_roots);
std::size_t builtin_root_count();

}  // namespace vl::client
