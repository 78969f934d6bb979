#pragma once
// Seams for tests only: the product never includes this header. They let a test trust a
// certificate authority it made at run time, and shorten the session task's fixed durations.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "vl/client/tls.hpp"

namespace vl::client::testing {

// The session TLS configuration over the given PEM root certificates instead of the built-in table.
std::expected<SharedTls, std::string> make_tls_config(std::span<const std::string_view> pem_roots);

// How many roots the built-in table holds (it is parsed once, for this count).
std::size_t builtin_root_count();

}  // namespace vl::client::testing
