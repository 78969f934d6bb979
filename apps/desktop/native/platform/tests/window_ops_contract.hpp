#pragma once
// What every WindowOps does as the island uses it: the outer rectangle after a move or a resize,
// placing without restacking or taking the focus, a region that limits where presses land, showing
// without taking the focus, raising above every other window, the pointer, and the press watch's
// delivery, its stop and its refusal. A backend's test instantiates the suite with a rig: its
// window system, windows of another program on it (as the shell's windows are to the backend), and
// the system's own view of them, read otherwise than through WindowOps. Where a system has no such
// view (the fake has no stacking and no focus), the rig leaves that part empty and the case says so.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "vl/platform/window_ops.hpp"

namespace vl::platform {

struct WindowOpsRig {
  std::shared_ptr<void> running;  // the system and the test's windows, kept until the test ends
  WindowOps* ops = nullptr;
  // A shown window of another program whose outer rectangle is `outer`; with `focused` it takes
  // the input focus, otherwise the focus stays where it was.
  std::function<WindowId(PixelRect outer, bool focused)> make_window;
  std::function<void(WindowId)> destroy_window;
  // Whether the system shows windows itself; where the toolkit does (GTK on X11), show() answers
  // none.
  bool shows_windows = false;
  // Hides the window by the system's own means.
  std::function<void(WindowId)> hide_window;
  std::function<bool(WindowId)> visible;
  // The test's windows that the system stacks, lowest first; empty where nothing is stacked.
  std::function<std::vector<WindowId>()> stacking;
  // The window holding the input focus; empty where the system has no focus.
  std::function<std::optional<WindowId>()> focus;
  // The test's window that a press at the screen point would reach, none when it reaches none.
  std::function<std::optional<WindowId>(PixelPoint)> window_at;
  std::function<void(PixelPoint)> move_pointer;
  // A press and release of `button` at the screen point, as the student's input (the pointer moves
  // there first).
  std::function<void(Button, PixelPoint)> click;
  // Makes the system refuse the next press watch's run; empty where it cannot be made to.
  std::function<void()> refuse_watch;
  std::string refusal_untestable;  // why, when refuse_watch is empty
};

struct WindowOpsBackend {
  std::string name;
  std::function<WindowOpsRig()> make;
};

inline void PrintTo(const WindowOpsBackend& backend, std::ostream* out) { *out << backend.name; }

inline std::string window_ops_backend_name(const ::testing::TestParamInfo<WindowOpsBackend>& info) {
  return info.param.name;
}

class WindowOpsContract : public ::testing::TestWithParam<WindowOpsBackend> {
 protected:
  void SetUp() override {
    rig = GetParam().make();
    ASSERT_NE(rig.ops, nullptr) << "the window system did not come up";
  }
  WindowOps& ops() { return *rig.ops; }

  // The focus now, or none where the system has none.
  std::optional<WindowId> focus() { return rig.focus ? rig.focus() : std::nullopt; }
  bool on_top(WindowId window) {
    const auto order = rig.stacking();
    return !order.empty() && order.back() == window;
  }

  WindowOpsRig rig;
};

TEST_P(WindowOpsContract, PlacingMovesOrSizesTheOuterRectangleAndRestacksNothingNorTakesTheFocus) {
  // The placed window lowest of three, so that a restacking would show.
  const WindowId win = rig.make_window({10, 20, 82, 50}, false);
  const WindowId focused = rig.make_window({300, 300, 340, 340}, true);
  const WindowId over = rig.make_window({0, 0, 50, 50}, false);
  ASSERT_EQ(ops().outer_rect(win), (PixelRect{10, 20, 82, 50}));
  const auto before = focus();
  if (rig.focus) {
    ASSERT_EQ(before, focused);
  }
  const auto order = rig.stacking ? rig.stacking() : std::vector<WindowId>{};

  ASSERT_TRUE(ops().place(win, {100, 40, 999, 999}, PlaceMode::move));
  EXPECT_EQ(ops().outer_rect(win), (PixelRect{100, 40, 172, 70})) << "a move keeps the size";
  ASSERT_TRUE(ops().place(win, {-5, 7, 731, 495}, PlaceMode::move_and_resize));
  EXPECT_EQ(ops().outer_rect(win), (PixelRect{-5, 7, 731, 495}));
  ASSERT_TRUE(ops().place(win, {592, 0, 0, 0}, PlaceMode::move));
  EXPECT_EQ(ops().outer_rect(win), (PixelRect{592, 0, 1328, 488}));
  EXPECT_EQ(ops().outer_rect(over), (PixelRect{0, 0, 50, 50}));

  if (rig.stacking) {
    EXPECT_EQ(rig.stacking(), order) << "placing restacks nothing";
  }
  EXPECT_EQ(focus(), before) << "placing takes no focus";
}

// The window takes presses only within its region; outside it they reach what lies below.
TEST_P(WindowOpsContract, ARegionLimitsWherePressesLand) {
  const WindowId under = rig.make_window({0, 0, 400, 300}, false);
  const WindowId win = rig.make_window({10, 20, 210, 120}, false);
  ASSERT_EQ(rig.window_at({100, 70}), win);
  auto region = ops().make_region({12, 0, 60, 30});
  ASSERT_TRUE(region.has_value());
  ASSERT_TRUE(ops().set_region(win, *region));

  const struct {
    PixelPoint at;  // window coordinates
    bool inside;
  } rows[] = {{{12, 0}, true}, {{59, 29}, true}, {{30, 10}, true},   // the corners are the region's
              {{11, 0}, false}, {{60, 10}, false}, {{30, 30}, false},  // right and bottom are exclusive
              {{100, 50}, false}, {{0, 0}, false}};
  for (const auto& row : rows) {
    const PixelPoint at{10 + row.at.x, 20 + row.at.y};
    EXPECT_EQ(rig.window_at(at), row.inside ? win : under) << row.at.x << "," << row.at.y;
  }
  EXPECT_EQ(ops().outer_rect(win), (PixelRect{10, 20, 210, 120})) << "the region leaves the rectangle";

  // A window that takes a new region gives up its old one.
  auto wider = ops().make_region({0, 0, 200, 100});
  ASSERT_TRUE(wider.has_value());
  ASSERT_TRUE(ops().set_region(win, *wider));
  EXPECT_EQ(rig.window_at({110, 70}), win);
}

// Where the system shows windows itself, show() shows and hides the window and the focus stays
// where it was; where the toolkit must show them, it answers none and changes nothing.
TEST_P(WindowOpsContract, ShowsWithoutTakingTheFocusAndHides) {
  const WindowId focused = rig.make_window({300, 300, 340, 340}, true);
  const WindowId win = rig.make_window({10, 20, 82, 50}, false);
  rig.hide_window(win);
  ASSERT_FALSE(rig.visible(win));
  const auto before = focus();
  if (rig.focus) {
    ASSERT_EQ(before, focused);
  }

  if (!rig.shows_windows) {
    EXPECT_EQ(ops().show(win, true), std::nullopt);
    EXPECT_FALSE(rig.visible(win));
    EXPECT_EQ(ops().show(win, false), std::nullopt);
    return;
  }
  EXPECT_EQ(ops().show(win, true), std::optional<bool>(true));
  EXPECT_TRUE(rig.visible(win));
  EXPECT_EQ(focus(), before);
  EXPECT_EQ(ops().outer_rect(win), (PixelRect{10, 20, 82, 50}));

  EXPECT_EQ(ops().show(win, false), std::optional<bool>(true));
  EXPECT_FALSE(rig.visible(win));
  EXPECT_EQ(focus(), before);
}

TEST_P(WindowOpsContract, RaisesAboveEveryOtherWindowWithoutMovingOrTakingTheFocus) {
  const WindowId win = rig.make_window({10, 20, 82, 50}, false);
  const WindowId focused = rig.make_window({300, 300, 340, 340}, true);
  const WindowId other = rig.make_window({0, 0, 50, 50}, false);
  const auto before = focus();
  if (rig.focus) {
    ASSERT_EQ(before, focused);
  }
  if (rig.stacking) {
    ASSERT_TRUE(on_top(other));
  }

  ASSERT_TRUE(ops().raise_topmost(win));
  if (rig.stacking) {
    EXPECT_TRUE(on_top(win));
  }
  EXPECT_EQ(ops().outer_rect(win), (PixelRect{10, 20, 82, 50}));
  EXPECT_EQ(focus(), before);
  // Raised again after another window came up over it, it is on top again.
  ASSERT_TRUE(ops().raise_topmost(other));
  ASSERT_TRUE(ops().raise_topmost(win));
  if (rig.stacking) {
    EXPECT_TRUE(on_top(win));
  }
}

TEST_P(WindowOpsContract, ReadsThePointerAloneAndWithARectangle) {
  const WindowId win = rig.make_window({10, 20, 82, 50}, false);
  rig.move_pointer({300, 200});
  EXPECT_EQ(ops().pointer(), (PixelPoint{300, 200}));
  auto both = ops().outer_rect_and_pointer(win);
  EXPECT_EQ(both.rect, (PixelRect{10, 20, 82, 50}));
  EXPECT_EQ(both.pointer, (PixelPoint{300, 200}));
  rig.move_pointer({0, 599});
  EXPECT_EQ(ops().pointer(), (PixelPoint{0, 599}));

  // A window that is gone has no rectangle; the pointer is read all the same.
  const WindowId gone = rig.make_window({0, 0, 10, 10}, false);
  rig.destroy_window(gone);
  both = ops().outer_rect_and_pointer(gone);
  EXPECT_FALSE(both.rect);
  EXPECT_EQ(both.pointer, (PixelPoint{0, 599}));
  EXPECT_EQ(ops().outer_rect(win), (PixelRect{10, 20, 82, 50}));
  EXPECT_EQ(ops().pointer(), (PixelPoint{0, 599}));
}

TEST_P(WindowOpsContract, AGoneWindowFailsEveryCallAndItsRegionStaysTheCallers) {
  const WindowId win = rig.make_window({10, 20, 82, 50}, false);
  rig.destroy_window(win);
  EXPECT_EQ(ops().outer_rect(win), std::nullopt);
  EXPECT_FALSE(ops().place(win, {0, 0, 10, 10}, PlaceMode::move));
  EXPECT_FALSE(ops().place(win, {0, 0, 10, 10}, PlaceMode::move_and_resize));
  EXPECT_FALSE(ops().raise_topmost(win));
  EXPECT_EQ(ops().show(win, true), rig.shows_windows ? std::optional<bool>(false) : std::nullopt);
  auto region = ops().make_region({0, 0, 5, 5});
  ASSERT_TRUE(region.has_value());
  EXPECT_FALSE(ops().set_region(win, *region));
  // Still the caller's, so it may go on a window that is there.
  const WindowId there = rig.make_window({0, 0, 50, 50}, false);
  EXPECT_TRUE(ops().set_region(there, *region));
}

// Presses anywhere, each with its button and where it was; releases never. The watch reports on
// the thread that runs it and stops when asked from another.
TEST_P(WindowOpsContract, ThePressWatchReportsEachPressWhereItWasAndStopsOnRequest) {
  auto watch = ops().press_watch();
  ASSERT_TRUE(watch.has_value()) << watch.error();
  std::mutex mu;
  std::vector<Press> seen;
  std::vector<std::thread::id> threads;
  std::promise<void> installed;
  std::promise<std::thread::id> runner;
  auto ran = std::async(std::launch::async, [&] {
    runner.set_value(std::this_thread::get_id());
    return (*watch)->run(
        [&](const Press& p) {
          std::lock_guard lock(mu);
          seen.push_back(p);
          threads.push_back(std::this_thread::get_id());
        },
        [&] { installed.set_value(); });
  });
  const auto run_thread = runner.get_future().get();
  ASSERT_EQ(installed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  const struct {
    Button button;
    PixelPoint at;
  } presses[] = {{Button::left, {30, 40}}, {Button::right, {500, 7}}, {Button::middle, {0, 0}},
                 {Button::other, {64, 64}}, {Button::left, {9, 9}}};
  // One at a time: a system whose presses carry no position reads the pointer as each arrives.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (std::size_t i = 0; i < std::size(presses); ++i) {
    rig.click(presses[i].button, presses[i].at);
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (seen.size() > i || std::chrono::steady_clock::now() > give_up) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  (*watch)->stop();
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(ran.get());
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), std::size(presses)) << "presses only, the releases never";
  for (std::size_t i = 0; i < std::size(presses); ++i) {
    EXPECT_EQ(seen[i].button, presses[i].button) << i;
    EXPECT_EQ(seen[i].at, presses[i].at) << i;
    EXPECT_EQ(threads[i], run_thread) << i;
  }
}

TEST_P(WindowOpsContract, AStopBeforeRunIsNotLost) {
  auto watch = ops().press_watch();
  ASSERT_TRUE(watch.has_value()) << watch.error();
  (*watch)->stop();
  auto ran = std::async(std::launch::async, [&] { return (*watch)->run([](const Press&) {}, [] {}); });
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(ran.get());
}

TEST_P(WindowOpsContract, ARefusedWatchAnswersFalseWithoutCallingInstalled) {
  if (!rig.refuse_watch) GTEST_SKIP() << rig.refusal_untestable;
  auto watch = ops().press_watch();
  ASSERT_TRUE(watch.has_value()) << watch.error();
  rig.refuse_watch();
  bool installed = false;
  auto ran = std::async(std::launch::async, [&] { return (*watch)->run([](const Press&) {}, [&] { installed = true; }); });
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(ran.get());
  EXPECT_FALSE(installed);
}

}  // namespace vl::platform
