#include "reference_glob.hpp"

namespace vl::config {

// "*" tries every length, "?" takes one character, "[...]" one character of a set ("!" first
// negates it, a "]" first is a member, "x-y" a range), anything else itself. An unterminated "["
// stands for itself.
bool reference_glob(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  const char head = pattern.front();
  if (head == '*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (reference_glob(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  if (text.empty()) return false;
  if (head == '?') return reference_glob(pattern.substr(1), text.substr(1));
  if (head == '[') {
    std::size_t at = 1;
    const bool negated = at < pattern.size() && pattern[at] == '!';
    if (negated) ++at;
    bool member = false;
    for (bool first = true; at < pattern.size(); first = false) {
      if (pattern[at] == ']' && !first) {
        if (member == negated) return false;
        return reference_glob(pattern.substr(at + 1), text.substr(1));
      }
      if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
        member |= pattern[at] <= text.front() && text.front() <= pattern[at + 2];
        at += 3;
      } else {
        member |= pattern[at] == text.front();
        ++at;
      }
    }
  }
  return head == text.front() && reference_glob(pattern.substr(1), text.substr(1));
}

}  // namespace vl::config
