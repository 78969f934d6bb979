// The Win32 window ops on windows of the test's own, as the shell's windows are to the backend:
// the cases every backend shares, and what is Win32's own (the topmost band, the region as the
// window holds it, the presses that are none). Under Wine the pointer and the presses are the
// system's own input, made with SetCursorPos and SendInput.

#include "vl/platform/windows/win32_window_ops.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "window_ops_contract.hpp"

namespace vl::platform {
namespace {

using namespace std::chrono_literals;

WindowId id_of(HWND window) { return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(window)); }
HWND hwnd_of(WindowId id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }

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

// The topmost band: a window raised into it stays above an ordinary window shown after it.
TEST_F(Win32WindowOpsTest, RaisesIntoTheTopmostBand) {
  HWND win = make_window(10, 20, 72, 30);
  ASSERT_TRUE(ops_.raise_topmost(id_of(win)));
  EXPECT_NE(GetWindowLongW(win, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  HWND later = make_window(0, 0, 50, 50, true);
  EXPECT_TRUE(above(win, later));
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

DWORD button_flags(Button button, bool down) {
  switch (button) {
    case Button::left: return down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    case Button::right: return down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
    case Button::middle: return down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
    case Button::other: return down ? MOUSEEVENTF_XDOWN : MOUSEEVENTF_XUP;
  }
  return 0;
}

// Besides the presses the shared cases make, a move and the wheel, which are no presses.
TEST_F(Win32WindowOpsTest, AMoveAndTheWheelAreNoPresses) {
  auto watch = ops_.press_watch();
  ASSERT_TRUE(watch.has_value());
  std::mutex mu;
  std::vector<Press> seen;
  std::promise<void> installed;
  auto ran = std::async(std::launch::async, [&] {
    return (*watch)->run(
        [&](const Press& p) {
          std::lock_guard g(mu);
          seen.push_back(p);
        },
        [&] { installed.set_value(); });
  });
  installed.get_future().wait();
  INPUT wheel{};
  wheel.type = INPUT_MOUSE;
  wheel.mi.dwFlags = MOUSEEVENTF_WHEEL;
  wheel.mi.mouseData = WHEEL_DELTA;
  SendInput(1, &wheel, sizeof wheel);
  SetCursorPos(40, 41);
  SetCursorPos(9, 9);
  click(MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP);  // the last, to know the others have come

  const auto give_up = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      std::lock_guard g(mu);
      if (!seen.empty() || std::chrono::steady_clock::now() > give_up) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  (*watch)->stop();
  ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(ran.get());
  std::lock_guard g(mu);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].button, Button::left);
  EXPECT_EQ(seen[0].at, (PixelPoint{9, 9}));
}

// The shared cases on windows of the test's own, shown on Wine's desktop. The focus is the active
// and foreground window together, as the island must leave both.
struct Win32Rig {
  Win32WindowOps ops;
  std::vector<HWND> windows;
  ~Win32Rig() {
    for (HWND w : windows) DestroyWindow(w);
  }
  bool ours(HWND w) const { return std::ranges::find(windows, w) != windows.end(); }
};

WindowOpsRig win32_rig() {
  WNDCLASSW cls{};
  cls.lpfnWndProc = DefWindowProcW;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"vl-window-ops-contract";
  RegisterClassW(&cls);
  auto sys = std::make_shared<Win32Rig>();
  WindowOpsRig rig;
  rig.running = sys;
  rig.ops = &sys->ops;
  Win32Rig* s = sys.get();
  rig.make_window = [s](PixelRect r, bool focused) {
    HWND win = CreateWindowExW(0, L"vl-window-ops-contract", L"", WS_POPUP, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(win, focused ? SW_SHOW : SW_SHOWNOACTIVATE);
    s->windows.push_back(win);
    return id_of(win);
  };
  rig.destroy_window = [s](WindowId id) {
    HWND win = hwnd_of(id);
    DestroyWindow(win);
    std::erase(s->windows, win);
  };
  rig.shows_windows = true;
  rig.hide_window = [](WindowId id) { ShowWindow(hwnd_of(id), SW_HIDE); };
  rig.visible = [](WindowId id) { return IsWindowVisible(hwnd_of(id)) != FALSE; };
  rig.stacking = [s] {
    std::vector<WindowId> order;
    for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
      if (s->ours(w)) order.insert(order.begin(), id_of(w));
    }
    return order;
  };
  rig.focus = []() -> std::optional<WindowId> {
    HWND foreground = GetForegroundWindow();
    if (GetActiveWindow() != foreground) return WindowId{0};  // the two disagree: neither is kept
    return id_of(foreground);
  };
  rig.window_at = [s](PixelPoint at) -> std::optional<WindowId> {
    HWND w = WindowFromPoint(POINT{at.x, at.y});
    if (w) w = GetAncestor(w, GA_ROOT);
    if (!w || !s->ours(w)) return std::nullopt;
    return id_of(w);
  };
  rig.move_pointer = [](PixelPoint at) { SetCursorPos(at.x, at.y); };
  rig.click = [](Button button, PixelPoint at) {
    SetCursorPos(at.x, at.y);
    click(button_flags(button, true), button_flags(button, false), button == Button::other ? XBUTTON1 : 0);
  };
  rig.refusal_untestable =
      "nothing a test can do makes the system refuse a low-level mouse hook (Wine installs each one asked for); "
      "the refusal is the fake's case and the island's";
  return rig;
}

INSTANTIATE_TEST_SUITE_P(Win32, WindowOpsContract, ::testing::Values(WindowOpsBackend{"Win32", win32_rig}),
                         window_ops_backend_name);

}  // namespace
}  // namespace vl::platform
