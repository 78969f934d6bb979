/*
 * Checks the life of the freeze window on the headless shell: how it is built, which monitor it
 * covers, and how shows and hides asked in quick succession end. freeze_show answers through a
 * callback and its work is finished on the main thread, so tests queue requests first and then run
 * the backend until idle. The island fixture lies underneath, because a freeze also has to keep a
 * visible island above it.
 */
#include "vl/mascot/freeze.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.hpp"

namespace vl::mascot {
namespace {

using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalSize;
using testing::Island;

// The two monitors meet at x = 1920, and each work area is 40 pixels shorter than its monitor, so
// covering the work area instead of the whole monitor would show.
const Monitor kLeft{"left", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1};
const Monitor kRight{"right", {1920, 0}, {2560, 1440}, {1920, 0}, {2560, 1400}, 1};

// Its show and window hide the island's own, which remain reachable as Island::show and
// Island::window.
struct Freeze : Island {
  Freeze() : Island({kLeft, kRight}) {}
  // Calls freeze_show and runs the main thread until it settles; answers its answer.
  shell::Result<void> show(std::string view) {
    std::optional<shell::Result<void>> answer;
    // The callback writes to a local, so the loop must run before this returns. If it is never
    // called, the result is an error saying so.
    freeze_show(app, std::move(view), [&](shell::Result<void> r) { answer = std::move(r); });
    backend->run_until_idle();
    return answer.value_or(std::unexpected(std::string("no answer")));
  }
  // Null when there is no freeze window, which several tests check for.
  shell::headless::HeadlessWindow* window() { return backend->headless_window(kFreezeLabel); }
};

TEST(FreezeWindow, IsBuiltAsAnUnfocusedProtectedOverlayWithItsFirstView) {
  const shell::WindowSpec spec = freeze_window_spec(R"({"name":"Ana"})");
  shell::WindowSpec want;
  want.label = "freeze";
  want.page = "freeze.html";
  want.title = "Velmora";
  want.visible = want.focused = want.decorations = want.shadow = false;
  want.resizable = want.minimizable = want.maximizable = false;
  want.transparent = want.always_on_top = want.skip_taskbar = want.content_protected = true;
  want.effects = {"fullScreenUI", "blur"};
  // The view goes into the script as it stands, so its JSON text becomes the value the page starts
  // with.
  want.init_scripts = {R"(window.__VL_FREEZE__ = {"name":"Ana"};)"};
  // Its page needs no process started while the student waits: the island's is there from the start.
  want.joins_process_of = "mascot";
  // Comparing whole specs also catches a field that is set but not listed here.
  EXPECT_EQ(spec, want);
}

// A monitor owns its left edge but not its right one: x = 1919 is on the left monitor and x = 1920
// on the right. A pointer on neither falls back to the left one.
TEST(FreezeWindow, CoversTheMonitorUnderThePointer) {
  struct Row {
    const char* name;
    PhysicalPosition pointer;
    const Monitor& covers;
  };
  const Row rows[] = {
      {"second monitor", {2000, 100}, kRight},
      {"outside every monitor", {-5, -5}, kLeft},
      {"shared edge belongs to the right", {1920, 500}, kRight},
      {"last column of the left", {1919, 500}, kLeft},
  };
  for (const auto& r : rows) {
    Freeze f;
    f.backend->cursor = r.pointer;
    ASSERT_TRUE(f.show("1")) << r.name;
    auto* w = f.window();
    ASSERT_TRUE(w) << r.name;
    EXPECT_TRUE(w->visible) << r.name;
    EXPECT_TRUE(w->focused || !w->spec().focusable) << r.name;
    EXPECT_EQ(*w->outer_position(), r.covers.position) << r.name;
    EXPECT_EQ(*w->outer_size(), r.covers.size) << r.name;
  }
}

TEST(FreezeWindow, ASecondShowOnlySendsTheViewAndFocuses) {
  Freeze f;
  ASSERT_TRUE(f.show("1"));
  // Forgets the first show's operations, so a create found below could only come from the second.
  f.backend->clear_ops();
  ASSERT_TRUE(f.show(R"({"v":2})"));
  auto d = f.backend->delivered(kFreezeLabel);
  // One event for two shows: the first view travelled in the init script.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0], (shell::headless::Delivered{"freeze://view", R"({"v":2})"}));
  auto ops = f.backend->ops();
  EXPECT_TRUE(std::ranges::none_of(ops, [](const auto& o) { return o.op == "create"; }));
  EXPECT_TRUE(std::ranges::any_of(ops, [](const auto& o) { return o.op == "set_focus"; }));
}

// The show still answers with success although it was overtaken, and no window is left behind.
TEST(FreezeWindow, AHideBeforeTheWindowIsPlacedWins) {
  Freeze f;
  std::optional<shell::Result<void>> answer;
  freeze_show(f.app, "1", [&](shell::Result<void> r) { answer = std::move(r); });
  ASSERT_TRUE(freeze_hide(f.app));
  f.backend->run_until_idle();
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(f.window(), nullptr);
  auto ops = f.backend->ops();
  EXPECT_TRUE(std::ranges::none_of(ops, [](const auto& o) { return o.label == "freeze" && o.op == "show"; }));
}

TEST(FreezeWindow, AShowRightAfterAHideEndsShown) {
  Freeze f;
  ASSERT_TRUE(f.show("1"));
  ASSERT_TRUE(freeze_hide(f.app));
  std::optional<shell::Result<void>> answer;
  freeze_show(f.app, "2", [&](shell::Result<void> r) { answer = std::move(r); });
  f.backend->run_until_idle();
  ASSERT_TRUE(answer && *answer);
  ASSERT_NE(f.window(), nullptr);
  EXPECT_TRUE(f.window()->visible);
  // The second view sits in the init script, so the window was built anew and not merely sent an
  // event.
  EXPECT_EQ(f.window()->spec().init_scripts, std::vector<std::string>{"window.__VL_FREEZE__ = 2;"});
}

// A busy main thread may run a show, a hide and the next show only after all three were asked:
// the window of the last show stays, whichever placing runs first.
TEST(FreezeWindow, AShowAHideAndAShowAskedBeforeTheMainThreadRunsEndShown) {
  Freeze f;
  std::optional<shell::Result<void>> first, second;
  freeze_show(f.app, "1", [&](shell::Result<void> r) { first = std::move(r); });
  ASSERT_TRUE(freeze_hide(f.app));
  freeze_show(f.app, "2", [&](shell::Result<void> r) { second = std::move(r); });
  f.backend->run_until_idle();
  // Both shows must answer, also the one the hide cancelled.
  ASSERT_TRUE(first && *first && second && *second);
  ASSERT_NE(f.window(), nullptr);
  EXPECT_TRUE(f.window()->visible);
  EXPECT_EQ(f.window()->spec().init_scripts, std::vector<std::string>{"window.__VL_FREEZE__ = 2;"});
}

TEST(FreezeWindow, TheIslandStaysAboveOnlyWhileItIsShown) {
  Freeze f;
  ASSERT_TRUE(f.show("1"));
  // The island has not been shown yet, so there is nothing to raise.
  EXPECT_EQ(f.ops->window(f.handle)->raised, 0);
  // Takes the freeze window down, so the next show goes through its placing again with the island
  // up.
  ASSERT_TRUE(freeze_hide(f.app));
  f.backend->run_until_idle();
  f.Island::show();
  ASSERT_TRUE(f.show("1"));
  EXPECT_EQ(f.ops->window(f.handle)->raised, 1);
}

// Once the window is built, a failure while placing or showing it destroys it, yet the caller is
// still answered with success. Only a failed build reaches the caller as an error.
TEST(FreezeWindow, FailuresAfterTheBuildDestroyTheWindowAndBuildFailuresAnswer) {
  for (const char* op : {"set_outer_position", "set_outer_size", "show"}) {
    Freeze f;
    f.backend->fail(kFreezeLabel, op, "refused");
    ASSERT_TRUE(f.show("1")) << op;
    EXPECT_EQ(f.window(), nullptr) << op;
  }
  Freeze f;
  // Having no monitor to cover counts as a failure after the build.
  f.backend->monitor_list.clear();
  ASSERT_TRUE(f.show("1"));
  EXPECT_EQ(f.window(), nullptr) << "no monitor";

  Freeze g;
  g.backend->fail(kFreezeLabel, "create", "no more windows");
  EXPECT_EQ(testing::error_of(g.show("1")), "no more windows");
}

TEST(FreezeWindow, HideWithoutAWindowIsNothing) {
  Freeze f;
  EXPECT_TRUE(freeze_hide(f.app));
  f.backend->run_until_idle();
  EXPECT_EQ(f.window(), nullptr);
}

}  // namespace
}  // namespace vl::mascot
