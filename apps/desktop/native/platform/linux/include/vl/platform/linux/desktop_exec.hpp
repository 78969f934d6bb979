#pragma once

#include <string>

namespace vl::platform {

// The Exec value of a desktop entry that runs `program`: the path in double quotes, with `"`, `` ` ``,
// `$` and `\` escaped by a backslash and `%` doubled, so that the desktop reads no field code in it
// (the key file's own escaping comes on top when it is written).
std::string desktop_exec(const std::string& program);

}  // namespace vl::platform
