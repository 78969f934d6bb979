#pragma once
// The main window ("main", declared in the configuration, hidden at start): show, hide, the three
// layouts with the memory of the full geometry, and what its close button does.
//
// Threading: everything here but fly_to_notch runs on the main thread (the commands run at once in
// the dispatcher). fly_to_notch may run on any thread and never waits: it hands the hide to the
// main thread, which answers the call.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "vl/shell/shell.hpp"
#include "vl/support/poison.hpp"

namespace vl::app {

enum class MainLayout : std::uint8_t { full = 0, side = 1, mini = 2 };
// The layouts' names as the pages send them, in the order of MainLayout.
inline constexpr std::array<std::string_view, 3> kMainLayoutNames{"full", "side", "mini"};

inline constexpr const char* kNoMainWindow = "no main window";
inline constexpr const char* kNoScreen = "no screen";
inline constexpr const char* kLayoutPoisoned = "poisoned lock: another task failed inside";

// The layout now, and the outer geometry the window had when it last left "full".
struct LayoutMemory {
  MainLayout current = MainLayout::full;
  bool saved = false;
  shell::PhysicalPosition position;
  shell::PhysicalSize size;
};

// Managed state of the main window.
struct MainWindowState {
  PoisonLock<LayoutMemory> memory{"layout memory"};
};

// What the close handler asks before it lets the program end. Each answers its value or the text of
// a poisoned lock. The island's and the recorder's owners connect them; until then the island is
// never up and the capture state is always idle.
struct ExitChecks {
  std::function<shell::Result<bool>(shell::App&)> island_up;
  std::function<shell::Result<bool>(shell::App&)> capture_idle;
};

// Un-minimises, shows and focuses the main window.
shell::Result<void> show_main(shell::App& app);
shell::Result<void> hide_main(shell::App& app);
// main_fly_to_notch: the hide, carried out on the main thread, which answers `r`.
void fly_to_notch(shell::App& app, shell::Responder r);
shell::Result<void> main_layout(shell::App& app, MainLayout layout);
// Checks that the main window exists. The pages fill the window themselves in full-bleed mode, so
// the window is left as it is.
shell::Result<void> main_full_bleed(shell::App& app, bool on);

// The window-event handler: a close of "main" is always prevented; the program then exits with 0
// when the island is not up and nothing records, else the window is hidden.
void on_window_event(shell::App& app, const std::string& label, shell::WindowEvent& event);

}  // namespace vl::app
