#pragma once
// The wire form of a page call between a page and the native side, as every backend's page
// interface speaks it.
//
// A call is one text: "j" or "b", the command name, a line feed, then the arguments as JSON text
// ("j") or as lower-case hexadecimal bytes ("b"). Its answer is the JSON text {"ok": value} or
// {"err": value}. Both functions are pure.

#include <expected>
#include <string>
#include <string_view>

#include "vl/shell/shell.hpp"

namespace vl::shell {

inline constexpr const char* kMalformedCall = "malformed page call";

struct PageCall {
  std::string name;
  Args args;
  friend bool operator==(const PageCall&, const PageCall&) = default;
};

// The call, or kMalformedCall.
std::expected<PageCall, std::string> decode_page_call(std::string_view message);

std::string encode_page_answer(const Answer& answer);

}  // namespace vl::shell
