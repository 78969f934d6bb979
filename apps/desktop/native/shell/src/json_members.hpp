#pragma once
// Reads the top-level members of a JSON object as raw value texts, and JSON strings, for the few
// arguments the shell's own plugin commands take (event names and payloads). Not a general reader.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl::shell::detail {

struct Member {
  std::string key;
  std::string_view raw;  // the member's value as written
};

// The members of the object `text`, or none when it is not one well-formed JSON object.
std::optional<std::vector<Member>> object_members(std::string_view text);
// The value of a JSON string text, escapes resolved; none for any other value.
std::optional<std::string> string_value(std::string_view raw);
// Whether `text` is exactly one well-formed JSON value (white space around it allowed).
bool is_json_value(std::string_view text);

}  // namespace vl::shell::detail
