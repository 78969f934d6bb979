#pragma once
// The freeze window: a page over the whole monitor under the pointer, above every window but the
// island, built on demand and destroyed when put away. Also the builder both overlays start from.
//
// Threading: freeze_show may be called from any thread (it runs as a task) and never waits: its
// window work runs on the main thread in the order the calls were posted, after any destroy posted
// before it, and `done` is called there. freeze_hide runs on the main thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vl/shell/shell.hpp"

namespace vl::mascot {

inline constexpr const char* kFreezeLabel = "freeze";

// A window with the shell's defaults for `label` showing the embedded page `page`.
shell::WindowSpec build_overlay_window(std::string label, std::string page);
// The freeze window as it is built for a first view (compact JSON).
shell::WindowSpec freeze_window_spec(const std::string& view_json);

// The first monitor whose rectangle holds `at` (right and bottom edges exclusive), else the primary.
std::optional<shell::Monitor> monitor_under(const std::vector<shell::Monitor>& monitors,
                                           const std::optional<shell::Monitor>& primary, shell::PhysicalPosition at);

// Shows `view_json` in the freeze window, building and placing the window when there is none.
void freeze_show(const shell::App& app, std::string view_json, std::move_only_function<void(shell::Result<void>)> done);
shell::Result<void> freeze_hide(const shell::App& app);

}  // namespace vl::mascot
