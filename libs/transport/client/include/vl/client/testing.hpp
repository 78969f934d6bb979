#pragma once
// Seams for tests only: the product never includes this header. They let a test trust a
// certificate authority it made at run time, shorten the session task's fixed durations and
// replace the Ogg muxer.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "vl/client/session.hpp"
#include "vl/client/tls.hpp"

namespace vl::client {
class Muxer;
}

namespace vl::client::testing {

// The session TLS configuration over the given PEM root certificates instead of the built-in table.
std::expected<SharedTls, std::string> make_tls_config(std::span<const std::string_view> pem_roots);

// How many roots the built-in table holds.
std::size_t builtin_root_count();

using MuxerFactory = std::function<std::unique_ptr<Muxer>(const TransportConfig&, std::uint64_t offset_ms)>;

// new_session_client with a prepared TLS configuration, changed fixed durations and, when given,
// another muxer.
std::expected<NewSession, std::string> new_session_client(TransportConfig config, SharedTls tls,
                                                          SessionTunables tunables, MuxerFactory muxers = {});

}  // namespace vl::client::testing
