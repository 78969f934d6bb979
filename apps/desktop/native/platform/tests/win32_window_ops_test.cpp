// The Win32 window ops on windows of the test's own, as the shell's windows are to the backend.
// Under Wine the pointer and the presses are the system's own input, made with SetCursorPos and
// SendInput.

#include "vl/platform/windows/win32_window_ops.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vl::platform {
namespace {

using namespace std::chrono_literals;

WindowId id_of(HWND window) { return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(window)); }

class Win32WindowOpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW cls{};
    cls.lpfnWndProc = DefWindowProcW;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"vl-window-ops-test";
    RegisterClassW(&cls);
  }
  ~Win32WindowOpsTest() override {
    for (HWND w : windows_) DestroyWindow(w);
  }

  // A shown popup window, shown without being activated unless `activate`.
  HWND make_window(int x, int y, int w, int h, bool activate = false) {
    HWND win = CreateWindowExW(0, L"vl-window-ops-test", L"", WS_POPUP, x, y, w, h, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    ShowWindow(win, activate ? SW_SHOW : SW_SHOWNOACTIVATE);
    windows_.push_back(win);
    return win;
  }
  // Whether `upper` lies above `lower` in the z-order.
  static bool above(HWND upper, HWND lower) {
    for (HWND w = GetWindow(upper, GW_HWNDNEXT); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
      if (w == lower) return true;
    }
    return false;
  }

  Win32WindowOps ops_;
  std::vector<HWND> windows_;
};

TEST_F(Win32WindowOpsTest, MovesAndSizesWithoutRestackingOrActivatingAndReadsTheRectangleBack) {
  HWND active = make_window(300, 300, 40, 40, true);
  HWND below = make_window(0, 0, 50, 50);
  HWND win = make_window(10, 20, 72, 30);
  ASSERT_EQ(ops_.outer_rect(id_of(win)), (PixelRect{10, 20, 82, 50}));
  const bool was_above = above(win, below);

  ASSERT_TRUE(ops_.place(id_of(win), {100, 40, 999, 999}, PlaceMode::move));  // keeps its size
  EXPECT_EQ(ops_.outer_rect(id_of(win)), (PixelRect{100, 40, 172, 70}));
  ASSERT_TRUE(ops_.place(id_of(win), {-5, 7, 195, 107}, PlaceMode::move_and_resize));
  EXPECT_EQ(ops_.outer_rect(id_of(win)), (PixelRect{-5, 7, 195, 107}));

  EXPECT_EQ(above(win, below), was_above);
  EXPECT_EQ(GetActiveWindow(), active);
  EXPECT_EQ(GetForegroundWindow(), active);
}

TEST_F(Win32WindowOpsTest, RaisesIntoTheTopmostBandWithoutMovingOrActivating) {
  HWND active = make_window(300, 300, 40, 40, true);
  HWND win = make_window(10, 20, 72, 30);
  HWND other = make_window(0, 0, 50, 50);
  ASSERT_TRUE(above(other, win));
  ASSERT_TRUE(ops_.raise_topmost(id_of(win)));
  EXPECT_NE(GetWindowLongW(win, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  EXPECT_TRUE(above(win, other));
  EXPECT_TRUE(above(win, active));
  EXPECT_EQ(ops_.outer_rect(id_of(win)), (PixelRect{10, 20, 82, 50}));
  EXPECT_EQ(GetActiveWindow(), active);
}

TEST_F(Win32WindowOpsTest, ShowsWithoutActivatingAndHides) {
  HWND active = make_window(300, 300, 40, 40, true);
  HWND win = make_window(10, 20, 72, 30);
  ShowWindow(win, SW_HIDE);
  ASSERT_FALSE(IsWindowVisible(win));
  ASSERT_EQ(GetForegroundWindow(), active);

  EXPECT_EQ(ops_.show(id_of(win), true), std::optional<bool>(true));
  EXPECT_TRUE(IsWindowVisible(win));
  EXPECT_EQ(GetActiveWindow(), active);
  EXPECT_EQ(GetForegroundWindow(), active);
  EXPECT_EQ(ops_.outer_rect(id_of(win)), (PixelRect{10, 20, 82, 50}));

  EXPECT_EQ(ops_.show(id_of(win), false), std::optional<bool>(true));
  EXPECT_FALSE(IsWindowVisible(win));
  EXPECT_EQ(GetForegroundWindow(), active);
}

TEST_F(Win32WindowOpsTest, ARegionIsTheWindowsAndAFailedOneStaysTheCallers) {
  HWND win = make_window(10, 20, 200, 100);
  auto region = ops_.make_region({12, 0, 60, 30});
  ASSERT_TRUE(region.has_value());
  ASSERT_TRUE(ops_.set_region(id_of(win), *region));
  HRGN read = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(win, read), SIMPLEREGION);
  RECT box;
  GetRgnBox(read, &box);
  EXPECT_EQ((PixelRect{box.left, box.top, box.right, box.bottom}), (PixelRect{12, 0, 60, 30}));
  DeleteObject(read);

  // A region the window did not take is still a region the caller may delete.
  auto kept = ops_.make_region({0, 0, 5, 5});
  ASSERT_TRUE(kept.has_value());
  DestroyWindow(win);
  EXPECT_FALSE(ops_.set_region(id_of(win), *kept));
  EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(static_cast<std::uintptr_t>(*kept))), static_cast<DWORD>(OBJ_REGION));
  ops_.delete_region(*kept);
  EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(static_cast<std::uintptr_t>(*kept))), 0u);
}

TEST_F(Win32WindowOpsTest, AGoneWindowFailsEveryCall) {
  HWND win = make_window(10, 20, 72, 30);
  DestroyWindow(win);
  EXPECT_EQ(ops_.outer_rect(id_of(win)), std::nullopt);
  EXPECT_FALSE(ops_.place(id_of(win), {0, 0, 10, 10}, PlaceMode::move));
  EXPECT_FALSE(ops_.raise_topmost(id_of(win)));
  EXPECT_EQ(ops_.show(id_of(win), true), std::optional<bool>(false));
}

TEST_F(Win32WindowOpsTest, ReadsThePointer) {
  ASSERT_TRUE(SetCursorPos(123, 45));
  EXPECT_EQ(ops_.pointer(), (PixelPoint{123, 45}));
}

void click(DWORD down, DWORD up, DWORD data = 0) {
  INPUT events[2] = {};
  for (auto& e : events) {
    e.type = INPUT_MOUSE;
    e.mi.mouseData = data;
  }
  events[0].mi.dwFlags = down;
  events[1].mi.dwFlags = up;
  SendInput(2, events, sizeof(INPUT));
}

TEST_F(Win32WindowOpsTest, ThePressWatchReportsEachPressWhereItWasAndStopsOnRequest) {
  auto watch = ops_.press_watch();
  ASSERT_TRUE(watch.has_value());
  std::mutex mu;
  std::vector<Press> seen;
  std::promise<void> installed;
  std::promise<DWORD> runner;
  auto ran = std::async(std::launch::async, [&] {
    runner.set_value(GetCurrentThreadId());
    return (*watch)->run(
        [&](const Press& p) {
          std::lock_guard g(mu);
          seen.push_back(p);
        },
        [&] { installed.set_value(); });
  });
  const DWORD hook_thread = runner.get_future().get();
  ASSERT_NE(hook_thread, GetCurrentThreadId());
  installed.get_future().wait();

  const struct {
    PixelPoint at;
    DWORD down, up, data;
    Button button;
  } presses[] = {
      {{30, 40}, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, 0, Button::left},
      {{500, 7}, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, 0, Button::right},
      {{0, 0}, MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP, 0, Button::middle},
      {{64, 64}, MOUSEEVENTF_XDOWN, MOUSEEVENTF_XUP, XBUTTON1, Button::other},
  };
  for (const auto& p : presses) {
    SetCursorPos(p.at.x, p.at.y);
    click(p.down, p.up, p.data);
  }
  // A move and the wheel are no presses.
  INPUT wheel{};
  wheel.type = INPUT_MOUSE;
  wheel.mi.dwFlags = MOUSEEVENTF_WHEEL;
  wheel.mi.mouseData = WHEEL_DELTA;
  SendInput(1, &wheel, sizeof wheel);
  SetCursorPos(9, 9);
  click(MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP);  // the last, to know the others have come

  const auto give_up = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      std::lock_guard g(mu);
      if (seen.size() >= 5 || std::chrono::steady_clock::now() > give_up) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  (*watch)->stop();
  ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(ran.get());
  std::lock_guard g(mu);
  ASSERT_EQ(seen.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].button, presses[i].button) << i;
    EXPECT_EQ(seen[i].at, presses[i].at) << i;
  }
  EXPECT_EQ(seen[4].at, (PixelPoint{9, 9}));
}

TEST_F(Win32WindowOpsTest, AStopBeforeRunIsNotLost) {
  auto watch = ops_.press_watch();
  ASSERT_TRUE(watch.has_value());
  (*watch)->stop();
  auto ran = std::async(std::launch::async, [&] { return (*watch)->run([](const Press&) {}, [] {}); });
  ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(ran.get());
}

}  // namespace
}  // namespace vl::platform
