/*
 * Counts the handles this process has open; a failed query gives 0.
 */
#include "vl/testing/handles.hpp"

#include <windows.h>

namespace vl::testing {

std::size_t open_handles() {
  DWORD n = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &n)) return 0;
  return n;
}

}  // namespace vl::testing
