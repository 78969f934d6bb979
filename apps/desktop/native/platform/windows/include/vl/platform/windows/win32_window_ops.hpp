#pragma once
// The overlays' window-system work on Win32:
// - outer rectangle: GetWindowRect;
// - place: SetWindowPos with no insert-after window and SWP_NOZORDER | SWP_NOACTIVATE (0x14), with
//   SWP_NOSIZE as well (0x15) for a move alone;
// - regions: CreateRectRgn, SetWindowRgn (redrawn), DeleteObject; the region clips drawing and
//   clicks alike, and Windows blends what a window leaves transparent, so set_painted has nothing to
//   do;
// - show: ShowWindow with SW_SHOWNOACTIVATE (4), or SW_HIDE (0) to hide;
// - raise: SetWindowPos into HWND_TOPMOST, neither moved, sized nor activated;
// - pointer: GetCursorPos;
// - press watch: a low-level mouse hook (WH_MOUSE_LL) of the thread that runs the watch, kept by
//   that thread's message loop until a WM_QUIT posted to it; left, right and middle presses are
//   reported with the point the system gives, the extra buttons as `other`.
//
// Threading: as WindowOps. The hook procedure runs on the watch's thread, inside its GetMessageW.

#include "vl/platform/window_ops.hpp"

namespace vl::platform {

class Win32WindowOps final : public WindowOps {
 public:
  std::optional<PixelRect> outer_rect(WindowId window) override;
  bool place(WindowId window, PixelRect to, PlaceMode mode) override;
  std::optional<RegionId> make_region(PixelRect rect) override;
  bool set_region(WindowId window, RegionId region) override;
  void delete_region(RegionId region) override;
  std::optional<bool> show(WindowId window, bool shown) override;
  bool raise_topmost(WindowId window) override;
  std::optional<PixelPoint> pointer() override;
  std::expected<std::unique_ptr<PressWatch>, std::string> press_watch() override;
};

}  // namespace vl::platform
