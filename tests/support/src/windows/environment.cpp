#include <cstdlib>

#include "vl/testing/environment.hpp"

namespace vl::testing {

// The C runtime's own copy, which getenv (and so OpenSSL) reads.
void set_env(const char* name, const char* value) { _putenv_s(name, value); }
void unset_env(const char* name) { _putenv_s(name, ""); }

}  // namespace vl::testing
