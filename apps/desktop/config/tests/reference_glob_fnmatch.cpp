/*
 * Wraps fnmatch, copying both views into strings because it needs null-terminated text.
 */
#include "reference_glob.hpp"

#include <fnmatch.h>

#include <string>

namespace vl::config {

bool reference_glob(std::string_view pattern, std::string_view text) {
  return fnmatch(std::string(pattern).c_str(), std::string(text).c_str(), FNM_NOESCAPE) == 0;
}

}  // namespace vl::config
