/*
 * Counts /proc/self/fd entries, the dot entries and its own handle included.
 */
#include "vl/testing/handles.hpp"

#include <dirent.h>

namespace vl::testing {

std::size_t open_handles() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

}  // namespace vl::testing
