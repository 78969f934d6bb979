#pragma once
// The program is installed as two files side by side in one folder: the launcher, which is what a
// person, the desktop's link handler and the autostart entry run, and the program itself. The
// launcher hands its arguments to a running instance, or else starts the program beside it in its
// own place. An update replaces the program's file only; the launcher stays as it is.

#include <string_view>

namespace vl::platform {

inline constexpr std::string_view kLauncherFile = "velmora";
inline constexpr std::string_view kProgramFile = "velmora-app";

}  // namespace vl::platform
