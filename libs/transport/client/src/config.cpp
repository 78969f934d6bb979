/*
 * Extends a base address with the session id and derives a 16-bit pre-skip from a lookahead.
 */
#include "vl/client/config.hpp"

#include <algorithm>

namespace vl::client {

std::string session_url(std::string_view base, std::string_view session_id) {
  std::string url(base);
  url += base.find('?') == std::string_view::npos ? "?" : "&";
  url += "session=";
  url += session_id;
  return url;
}

// Multiplied in 64 bits, then capped: 312 gives 936, 30000 gives 65535.
std::uint16_t pre_skip_for_lookahead(std::uint32_t lookahead) {
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(std::uint64_t{3} * lookahead, 65535));
}

}  // namespace vl::client
