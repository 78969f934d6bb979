#pragma once

#include <string_view>

namespace vl::config {

// A matcher of the allow list's pattern language written apart from the one under test: the C
// library's fnmatch (no escapes, "*" crossing "/") where the system has one, a plain recursive
// reading of the same rules where it has none.
bool reference_glob(std::string_view pattern, std::string_view text);

}  // namespace vl::config
