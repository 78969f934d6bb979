#pragma once
// How many descriptors (Linux) or handles (Windows) the process holds: a test that counts them
// before and after a session sees whether any outlived it.

#include <cstddef>

namespace vl::testing {

std::size_t open_handles();

}  // namespace vl::testing
