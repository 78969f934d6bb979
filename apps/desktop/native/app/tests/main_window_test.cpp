/*
 * Drives the main window's layouts, its show and hide calls and its close handling on a headless
 * backend that records operations and can be told to fail one. Tests set the window's geometry or
 * flags directly, call the function and then read the window, the recorded operations or the exit
 * code. The layout in force and the saved geometry of the full layout live in MainWindowState
 * behind a lock; the close handler asks the two functions in ExitChecks. Both states are managed
 * before the app is built.
 */
#include <gtest/gtest.h>

#include "vl/app/main_window.hpp"
#include "vl/shell/headless.hpp"

namespace vl::app {
namespace {

using shell::App;
using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalSize;
using shell::headless::HeadlessBackend;
using shell::headless::HeadlessWindow;

shell::WindowSpec main_spec() {
  shell::WindowSpec w;
  w.label = "main";
  w.page = "index.html";
  w.title = "Velmora";
  w.inner_size = {1100, 720};
  w.min_inner_size = shell::LogicalSize{820, 560};
  w.visible = false;
  return w;
}

struct Fixture {
  HeadlessBackend* backend = nullptr;
  App app;

  explicit Fixture(std::vector<Monitor> monitors = {}, bool with_main = true) {
    auto b = std::make_unique<HeadlessBackend>();
    backend = b.get();
    // An empty list leaves the backend with the monitors it has by itself.
    if (!monitors.empty()) backend->monitor_list = std::move(monitors);
    shell::ShellContext ctx;
    if (with_main) ctx.config.windows.push_back(main_spec());
    shell::Builder builder;
    builder.manage<MainWindowState>().manage<ExitChecks>().on_window_event(on_window_event);
    app = *builder.build(std::move(b), std::move(ctx));
  }
  ~Fixture() { app.shutdown(); }
  // Dereferences the window, so it must not be called on a fixture built with with_main false.
  HeadlessWindow& main() { return *backend->headless_window("main"); }
  PhysicalSize outer() { return *main().outer_size(); }
};

Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale = 1.0) {
  // The monitor is 40 taller than its work area and both start at the same corner, which leaves a
  // bar along the bottom: a height of 1040 stands for a 1080 screen.
  return Monitor{"m", {x, y}, {w, h + 40}, {x, y}, {w, h}, scale};
}

TEST(MainLayout, SmallLayoutsFillTheirCornerFrameIncluded) {
  struct Row {
    const char* name;
    Monitor area;          // work area position and size, physical, with its scale
    PhysicalPosition start;  // where the window is before the switch (picks its monitor)
    MainLayout layout;
    PhysicalPosition at;   // outer, physical
    PhysicalSize size;     // outer, physical
    bool on_top;
  };
  // Mini sits 16 logical units from the right and bottom edges: 1920 - 360 - 16 = 1544 and 1040 -
  // 520 - 16 = 504. At scale 1.5 size and margin grow together: 2880 - 540 - 24 = 2316. Side has
  // no margin and takes the full height: 1920 - 388 = 1532. Where the area is too small the window
  // shrinks to it, mini still keeping its margins: 200 - 32 = 168.
  const Row rows[] = {
      {"mini", monitor(0, 0, 1920, 1040), {100, 100}, MainLayout::mini, {1544, 504}, {360, 520}, true},
      {"side", monitor(0, 0, 1920, 1040), {100, 100}, MainLayout::side, {1532, 0}, {388, 1040}, false},
      {"taskbar on top", Monitor{"m", {0, 0}, {1920, 1080}, {0, 40}, {1920, 1040}, 1.0}, {100, 100},
       MainLayout::mini, {1544, 544}, {360, 520}, true},
      {"small screen", monitor(0, 0, 1280, 680), {10, 10}, MainLayout::mini, {904, 144}, {360, 520}, true},
      {"scale 1.5", monitor(0, 0, 2880, 1560, 1.5), {100, 100}, MainLayout::mini, {2316, 756}, {540, 780}, true},
      {"narrow", monitor(0, 0, 300, 1040), {0, 0}, MainLayout::side, {0, 0}, {300, 1040}, false},
      {"tiny", monitor(0, 0, 200, 300), {0, 0}, MainLayout::mini, {16, 16}, {168, 268}, true},
  };
  for (const auto& row : rows) {
    Fixture f({row.area});
    f.main().position = row.start;
    ASSERT_TRUE(main_layout(f.app, row.layout)) << row.name;
    EXPECT_EQ(f.main().position, row.at) << row.name;
    EXPECT_EQ(f.outer(), row.size) << row.name;
    EXPECT_EQ(f.main().always_on_top, row.on_top) << row.name;
  }
}

TEST(MainLayout, UsesTheMonitorTheWindowIsOn) {
  Fixture f({monitor(0, 0, 1920, 1040), monitor(1920, 0, 1920, 1040)});
  f.main().position = {2000, 100};
  ASSERT_TRUE(main_layout(f.app, MainLayout::mini));
  // The work area's own origin counts: 1920 + 1544 = 3464.
  EXPECT_EQ(f.main().position, (PhysicalPosition{3464, 504}));

  // Off every monitor: the primary one.
  Fixture g({monitor(0, 0, 1920, 1040)});
  g.main().position = {-5000, -5000};
  ASSERT_TRUE(main_layout(g.app, MainLayout::mini));
  EXPECT_EQ(g.main().position, (PhysicalPosition{1544, 504}));

  // Having a monitor in the list is not enough: the window is not on this one, and the call still
  // fails.
  Fixture none({Monitor{"far", {5000, 5000}, {100, 100}, {5000, 5000}, {100, 100}, 1.0}});
  none.main().position = {-5000, -5000};
  EXPECT_EQ(main_layout(none.app, MainLayout::side), std::unexpected(std::string("no screen")));
}

TEST(MainLayout, RoundTripComesBackToTheOuterGeometryOfFull) {
  Fixture f({monitor(0, 0, 1920, 1040)});
  f.main().position = {123, 45};
  f.main().inner = {1000, 700};
  const PhysicalSize before = f.outer();
  // Going from side to mini must not save side's geometry over that of full, or the last step
  // would come back to the wrong place.
  for (MainLayout l : {MainLayout::side, MainLayout::mini, MainLayout::full}) ASSERT_TRUE(main_layout(f.app, l));
  EXPECT_EQ(f.main().position, (PhysicalPosition{123, 45}));
  EXPECT_EQ(f.outer(), before);
  EXPECT_FALSE(f.main().always_on_top);
  EXPECT_EQ(f.main().min_size, (shell::LogicalSize{820, 560}));

  // Nothing saved any more: the configured size, centred on the work area.
  ASSERT_TRUE(main_layout(f.app, MainLayout::side));
  // The lock is held by a temporary that ends with this statement, so main_layout can take it
  // again.
  f.app.state<MainWindowState>().memory.lock().value()->saved = false;
  ASSERT_TRUE(main_layout(f.app, MainLayout::full));
  EXPECT_EQ(f.main().inner, (PhysicalSize{1100, 720}));
  // The outer size is the inner one plus the headless frame, 1100 + 16 and 720 + 39, which gives
  // the position 402, 140 after integer division.
  EXPECT_EQ(f.main().position, (PhysicalPosition{(1920 - 1116) / 2, (1040 - 759) / 2}));
}

TEST(MainLayout, LeavesFullScreenAndMaximisedFirst) {
  Fixture f({monitor(0, 0, 1920, 1040)});
  f.main().fullscreen = true;
  f.main().maximized = true;
  ASSERT_TRUE(main_layout(f.app, MainLayout::side));
  EXPECT_FALSE(f.main().fullscreen);
  EXPECT_FALSE(f.main().maximized);
}

TEST(MainLayout, SameLayoutTwiceDoesNothing) {
  Fixture f;
  ASSERT_TRUE(main_layout(f.app, MainLayout::side));
  f.backend->clear_ops();
  ASSERT_TRUE(main_layout(f.app, MainLayout::side));
  // Queries are recorded as operations too, so an empty list means the window was not even asked
  // for its state.
  EXPECT_TRUE(f.backend->ops().empty());
}

TEST(MainLayout, AFailedStepKeepsTheLayoutAndAnswersTheShellsText) {
  Fixture f;
  f.backend->fail("main", "set_outer_size", "the window system said no");
  EXPECT_EQ(main_layout(f.app, MainLayout::mini), std::unexpected(std::string("the window system said no")));
  // If mini were stored despite the failure, the retry below would count as the same layout again
  // and do nothing.
  EXPECT_EQ(f.app.state<MainWindowState>().memory.lock().value()->current, MainLayout::full);
  f.backend->fail("main", "set_outer_size", "");
  ASSERT_TRUE(main_layout(f.app, MainLayout::mini));
  EXPECT_EQ(f.app.state<MainWindowState>().memory.lock().value()->current, MainLayout::mini);

  f.backend->fail("main", "outer_position", "no geometry");
  // Only the remembered layout is put back; the window keeps its mini geometry.
  f.app.state<MainWindowState>().memory.lock().value()->current = MainLayout::full;
  EXPECT_EQ(main_layout(f.app, MainLayout::side), std::unexpected(std::string("no geometry")));
}

TEST(MainLayout, PoisonedMemoryAndMissingWindow) {
  Fixture f;
  f.app.state<MainWindowState>().memory.lock().value().poison();
  EXPECT_EQ(main_layout(f.app, MainLayout::side), std::unexpected(std::string("poisoned lock: another task failed inside")));

  Fixture none({}, false);
  const std::unexpected<std::string> missing(std::string("no main window"));
  EXPECT_EQ(main_layout(none.app, MainLayout::side), missing);
  EXPECT_EQ(show_main(none.app), missing);
  EXPECT_EQ(hide_main(none.app), missing);
  EXPECT_EQ(main_full_bleed(none.app, true), missing);
  std::optional<shell::Answer> flown;
  // The answer comes through the responder and not as a return value; flown stays empty until
  // then, so a call that never answers fails the comparison.
  fly_to_notch(none.app, shell::Responder([&](shell::Answer a) { flown = std::move(a); }));
  none.backend->run_until_idle();
  EXPECT_EQ(flown, (shell::Answer{false, shell::json_string("no main window")}));
}

TEST(MainWindow, ShowRestoresAMinimisedWindowThenShowsAndFocuses) {
  Fixture f;
  f.main().minimized = true;
  // Leaves only what show_main does, since the list is compared as a whole and in order.
  f.backend->clear_ops();
  ASSERT_TRUE(show_main(f.app));
  std::vector<std::string> ops;
  for (const auto& op : f.backend->ops()) ops.push_back(op.op);
  EXPECT_EQ(ops, (std::vector<std::string>{"is_minimized", "unminimize", "show", "set_focus"}));
  EXPECT_TRUE(f.main().visible);
  EXPECT_TRUE(f.main().focused);
  ASSERT_TRUE(hide_main(f.app));
  EXPECT_FALSE(f.main().visible);
}

TEST(MainWindow, CloseExitsOnlyWhenNothingRecordsAndTheIslandIsDown) {
  struct Row {
    shell::Result<bool> island_up;
    shell::Result<bool> idle;
    bool exits;
  };
  const auto poisoned = [](const char* t) { return shell::Result<bool>(std::unexpected(std::string(t))); };
  // An exit needs both answers: the island is down and capture is idle. An error from either check
  // counts against leaving, so the window is hidden and the program stays.
  const Row rows[] = {
      {false, true, true},
      {true, true, false},
      {false, false, false},
      {true, false, false},
      {poisoned("placement is poisoned"), true, false},
      {false, poisoned("capture state is poisoned"), false},
  };
  for (const auto& row : rows) {
    Fixture f;
    // The window starts hidden by its spec, so without this the check that a close hides it would
    // pass by itself.
    ASSERT_TRUE(show_main(f.app));
    auto& checks = f.app.state<ExitChecks>();
    checks.island_up = [r = row.island_up](App&) { return r; };
    checks.capture_idle = [r = row.idle](App&) { return r; };
    EXPECT_FALSE(f.backend->request_close("main"));  // the close is always prevented
    ASSERT_NE(f.backend->headless_window("main"), nullptr);
    if (row.exits) {
      EXPECT_EQ(f.backend->exit_code(), 0);
    } else {
      EXPECT_EQ(f.backend->exit_code(), std::nullopt);
      EXPECT_FALSE(f.main().visible);
    }
  }
}

TEST(MainWindow, OtherWindowsAndEventsAreLeftAlone) {
  Fixture f;
  ASSERT_TRUE(f.app.create_window([] {
    shell::WindowSpec w;
    w.label = "freeze";
    w.page = "freeze.html";
    return w;
  }()));
  // True means the close went through: the handler prevents it for the main window, not for this
  // one.
  EXPECT_TRUE(f.backend->request_close("freeze"));
  EXPECT_EQ(f.backend->exit_code(), std::nullopt);
}

}  // namespace
}  // namespace vl::app
