#pragma once
// The overlays' window-system work on X11, on a display connection of its own:
// - outer rectangle: the window's position on the root and its size (the overlays have no frame);
// - place: a configure request with no stacking part, after the size hints allow the new size (a
//   window the student may not resize has its minimum and maximum pinned to its size);
// - regions: rectangles applied with the SHAPE extension to both the bounding and the input shape,
//   so the cut-away part neither draws nor takes clicks; while no compositing manager owns the
//   screen's _NET_WM_CM_S selection, the bounding shape is what the window paints within its region
//   instead (rows of rectangles for rounded corners), and a watch of that selection (XFixes, on a
//   connection and a thread of its own) reshapes every window when a manager comes or goes;
// - show: not here: GTK draws only a window it mapped itself, so the shell shows the overlays;
// - raise: a raise request, which the window manager applies within the window's layer;
// - pointer: XQueryPointer on the root;
// - press watch: XInput2 raw button presses on the root, on a connection of the watch's own, woken
//   by an eventfd to stop; the position comes from XQueryPointer as each press arrives.
//
// Threading: as WindowOps; the selection watch's thread reshapes windows under the same lock as
// set_region and set_painted, so the newest shapes win whichever thread sets them. Xlib reports protocol errors through one process-wide handler; calls that
// must know whether the server refused them hold a lock while they wait for its answer.

#include <expected>
#include <memory>
#include <string>

#include "vl/platform/window_ops.hpp"

namespace vl::platform {

class X11WindowOps final : public WindowOps {
 public:
  // Opens its own connection to `display` (nullptr: $DISPLAY); the SHAPE extension is required.
  static std::expected<std::unique_ptr<X11WindowOps>, std::string> open(const char* display = nullptr);
  ~X11WindowOps() override;
  X11WindowOps(const X11WindowOps&) = delete;
  X11WindowOps& operator=(const X11WindowOps&) = delete;

  std::optional<PixelRect> outer_rect(WindowId window) override;
  RectAndPointer outer_rect_and_pointer(WindowId window) override;
  bool place(WindowId window, PixelRect to, PlaceMode mode) override;
  std::optional<RegionId> make_region(PixelRect rect) override;
  bool set_region(WindowId window, RegionId region) override;
  void delete_region(RegionId region) override;
  bool set_painted(WindowId window, std::span<const RoundedRect> shapes) override;
  bool raise_topmost(WindowId window) override;
  std::optional<PixelPoint> pointer() override;
  std::expected<std::unique_ptr<PressWatch>, std::string> press_watch() override;

 private:
  struct Impl;
  explicit X11WindowOps(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// X11WindowOps on $DISPLAY, or NoWindowOps when it cannot be opened.
std::unique_ptr<WindowOps> open_linux_window_ops();

}  // namespace vl::platform
