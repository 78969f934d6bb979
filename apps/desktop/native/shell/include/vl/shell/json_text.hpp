#pragma once
// JSON text of kept values, for the shell's own module commands and the command arguments that
// keep a value as it stands (event payloads, `view` of freeze_show).

#include <string>

#include "vl/json/value.hpp"

namespace vl::shell {

// The value as compact JSON text: no white space, members in their order, strings escaped.
std::string compact_json(json::Value value);

}  // namespace vl::shell
