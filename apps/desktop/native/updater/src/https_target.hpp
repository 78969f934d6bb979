#pragma once
// The parts of an https address a GET needs. Only "https://" (any case) with a host, an optional
// port and no user information is read; anything else is none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl::updater {

struct HttpsTarget {
  std::string host;         // without brackets
  std::uint16_t port = 443;
  std::string host_header;  // as written in the address
  std::string path;         // from the first "/" on, without the fragment; "/" when empty
  bool ip_literal = false;
  bool operator==(const HttpsTarget&) const = default;
};

std::optional<HttpsTarget> read_https_target(std::string_view url);

}  // namespace vl::updater
