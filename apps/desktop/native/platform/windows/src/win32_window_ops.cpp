/*
 * Performs window placement, regions, visibility and pointer queries as direct Win32 calls, and
 * watches mouse presses through a low-level hook. Window and region ids are the system handles
 * themselves as integers, so no table maps one to the other. A press watch occupies the thread
 * that runs it: the hook procedure finds its watch through a thread-local pointer and calls the
 * sink, until a stop posts the message that ends the loop.
 */
#include "vl/platform/windows/win32_window_ops.hpp"

#include <windows.h>

#include <atomic>

namespace vl::platform {
namespace {

HWND hwnd(WindowId window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)); }
HRGN hrgn(RegionId region) { return reinterpret_cast<HRGN>(static_cast<std::uintptr_t>(region)); }

class HookWatch;
// The watch whose hook this thread runs: the hook procedure has no argument of its own.
thread_local HookWatch* running_watch = nullptr;

class HookWatch final : public PressWatch {
 public:
  bool run(const Sink& sink, const std::function<void()>& installed) override {
    MSG message;
    // The thread's queue exists before its id is published, so a WM_QUIT posted to it is kept.
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    thread_.store(GetCurrentThreadId());
    // Sink and watch pointer are set before the hook goes in, because the procedure uses both from
    // its first event.
    sink_ = &sink;
    running_watch = this;
    HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, &HookWatch::procedure, GetModuleHandleW(nullptr), 0);
    if (hook == nullptr) {
      running_watch = nullptr;
      return false;
    }
    installed();
    // run() stores its thread id and then reads the flag, while stop() sets the flag and then
    // reads the id. Whatever the timing, at least one sees the other's write, so a stop that comes
    // early is not lost.
    if (!stopped_.load()) {
      // Nothing needs dispatching: the system calls the hook procedure from within GetMessageW.
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      }
    }
    UnhookWindowsHookEx(hook);
    running_watch = nullptr;
    return true;
  }

  void stop() override {
    stopped_.store(true);
    if (const DWORD thread = thread_.load(); thread != 0) PostThreadMessageW(thread, WM_QUIT, 0, 0);
  }

 private:
  static LRESULT CALLBACK procedure(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION && running_watch != nullptr) {
      // Stays empty for moves, releases and the wheel, which are then not reported.
      std::optional<Button> button;
      switch (wparam) {
        case WM_LBUTTONDOWN:
          button = Button::left;
          break;
        case WM_RBUTTONDOWN:
          button = Button::right;
          break;
        case WM_MBUTTONDOWN:
          button = Button::middle;
          break;
        case WM_XBUTTONDOWN:
          button = Button::other;
          break;
        default:
          break;
      }
      if (button) {
        const auto* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
        (*running_watch->sink_)(Press{*button, {event->pt.x, event->pt.y}});
      }
    }
    // The event is passed on, so presses are observed and not swallowed. The system waits for this
    // procedure, so a slow sink holds up mouse input.
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }

  std::atomic<DWORD> thread_{0};
  std::atomic<bool> stopped_{false};
  const Sink* sink_ = nullptr;  // the running thread's own
};

}  // namespace

std::optional<PixelRect> Win32WindowOps::outer_rect(WindowId window) {
  RECT r;
  if (!GetWindowRect(hwnd(window), &r)) return std::nullopt;
  return PixelRect{r.left, r.top, r.right, r.bottom};
}

bool Win32WindowOps::place(WindowId window, PixelRect to, PlaceMode mode) {
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  if (mode == PlaceMode::move) flags |= SWP_NOSIZE;
  // The size is the difference of the edges: left 10 and right 110 give a width of 100. For a
  // plain move SWP_NOSIZE makes the system ignore it, and only left and top count.
  return SetWindowPos(hwnd(window), nullptr, to.left, to.top, to.right - to.left, to.bottom - to.top, flags) != 0;
}

std::optional<RegionId> Win32WindowOps::make_region(PixelRect rect) {
  HRGN region = CreateRectRgn(rect.left, rect.top, rect.right, rect.bottom);
  if (region == nullptr) return std::nullopt;
  return static_cast<RegionId>(reinterpret_cast<std::uintptr_t>(region));
}

bool Win32WindowOps::set_region(WindowId window, RegionId region) {
  // On success the system takes ownership of the region, and the caller must neither use nor
  // delete it afterwards. On failure it still belongs to the caller.
  return SetWindowRgn(hwnd(window), hrgn(region), TRUE) != 0;
}

void Win32WindowOps::delete_region(RegionId region) { DeleteObject(hrgn(region)); }

std::optional<bool> Win32WindowOps::show(WindowId window, bool shown) {
  // ShowWindow answers whether the window was visible before, not whether it did anything.
  if (!IsWindow(hwnd(window))) return false;
  ShowWindow(hwnd(window), shown ? SW_SHOWNOACTIVATE : SW_HIDE);
  return true;
}

bool Win32WindowOps::raise_topmost(WindowId window) {
  // The zeros for position and size are ignored because of SWP_NOMOVE and SWP_NOSIZE.
  return SetWindowPos(hwnd(window), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE) != 0;
}

std::optional<PixelPoint> Win32WindowOps::pointer() {
  POINT p;
  if (!GetCursorPos(&p)) return std::nullopt;
  return PixelPoint{p.x, p.y};
}

std::expected<std::unique_ptr<PressWatch>, std::string> Win32WindowOps::press_watch() {
  return std::make_unique<HookWatch>();
}

}  // namespace vl::platform
