#pragma once
// Our reader against an independent strict JSON validator on the same bytes. They must agree on
// whether a text is JSON, except where our reader has rules of its own: at most 127 open
// containers, numbers beyond the double range, and a byte-order mark (which the validator skips).
// The validator also takes a NUL byte outside a string for the end of the text.

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>

#include "vl/json/reader.hpp"

namespace vl::json::testing {

// Whether the two readers may disagree on `text` for one of the reasons above.
inline bool outside_shared_rules(std::string_view text, std::string_view our_error) {
  if (text.starts_with("\xEF\xBB\xBF")) return true;
  if (our_error.starts_with("number out of range")) return true;
  return std::count(text.begin(), text.end(), '[') + std::count(text.begin(), text.end(), '{') >= 127;
}

// True when both accept or both refuse `text`, or when a rule of our own explains the difference.
inline bool agrees_with_validator(std::string_view text) {
  const bool theirs = nlohmann::json::accept(text.begin(), text.end());
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    if (read(text)) return false;  // a NUL byte is never JSON
    text = text.substr(0, nul);
  }
  const auto ours = read(text);
  if (ours.has_value() == theirs) return true;
  return outside_shared_rules(text, ours ? std::string_view() : std::string_view(ours.error()));
}

}  // namespace vl::json::testing
