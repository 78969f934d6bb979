/*
 * Sets and removes environment variables of this process, replacing existing values.
 */
#include <cstdlib>

#include "vl/testing/environment.hpp"

namespace vl::testing {

void set_env(const char* name, const char* value) { ::setenv(name, value, 1); }
void unset_env(const char* name) { ::unsetenv(name); }

}  // namespace vl::testing
