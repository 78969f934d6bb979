#pragma once
// Setting and removing the process's environment variables, on either system.

namespace vl::testing {

void set_env(const char* name, const char* value);
void unset_env(const char* name);

}  // namespace vl::testing
