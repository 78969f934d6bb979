#pragma once
// Our reader against an independent strict JSON validator on the same bytes. They must agree on
// whether a text is JSON, except where our reader refuses by a rule of its own: at most 127 open
// containers, and a byte-order mark (which the validator skips). The validator also takes a NUL
// byte outside a string for the end of the text. (Both refuse numbers beyond the double range.)

#include <nlohmann/json.hpp>
#include <string_view>

#include "vl/json/reader.hpp"

namespace vl::json::testing {

// Whether our refusal of a text that the validator accepts comes from one of those rules.
inline bool refused_by_own_rule(std::string_view text, std::string_view our_error) {
  if (text.starts_with("\xEF\xBB\xBF")) return our_error == "expected value at line 1 column 1";
  return our_error.starts_with("recursion limit exceeded");
}

// True when both accept or both refuse `text`, or when we refuse it by a rule of our own.
inline bool agrees_with_validator(std::string_view text) {
  const bool theirs = nlohmann::json::accept(text.begin(), text.end());
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    if (read(text)) return false;  // a NUL byte is never JSON
    text = text.substr(0, nul);
  }
  const auto ours = read(text);
  if (ours.has_value() == theirs) return true;
  return !ours && theirs && refused_by_own_rule(text, ours.error());
}

}  // namespace vl::json::testing
