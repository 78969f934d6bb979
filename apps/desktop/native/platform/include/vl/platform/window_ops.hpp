#pragma once
// The window-system work of the overlays that the shell does not offer: a window's outer rectangle,
// moving and resizing it without activating or restacking it, a rectangular region that clips both
// what the window draws and where it takes clicks, showing it without activating it, raising it to
// the top of the always-on-top band, the pointer, and a system-wide watch of button presses.
//
// Windows are named by their native handle (the shell's NativeHandle value). Every length is in
// physical pixels, every rectangle has its right and bottom edges exclusive.
//
// Threading: WindowOps calls are made on the main thread. A PressWatch is made there too; its run()
// then blocks a thread of the caller's own and reports on it, and its stop() may come from any
// thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vl::platform {

using WindowId = std::uint64_t;
using RegionId = std::uint64_t;

struct PixelPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

struct PixelRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// A rectangle with its corners rounded by `radius` pixels (0: square corners).
struct RoundedRect {
  PixelRect rect;
  std::int32_t radius = 0;
  friend bool operator==(const RoundedRect&, const RoundedRect&) = default;
};

// Whether place() keeps the window's size.
enum class PlaceMode : std::uint8_t { move, move_and_resize };

// Wheel steps and the extra buttons are `other`.
enum class Button : std::uint8_t { left, middle, right, other };

struct Press {
  Button button = Button::left;
  PixelPoint at;  // screen coordinates
};

class PressWatch {
 public:
  using Sink = std::function<void(const Press&)>;
  virtual ~PressWatch() = default;
  // Installs the watch, calls `installed`, then hands every button press anywhere on the screen to
  // `sink`, on the calling thread, until stop(). Answers false at once, without calling `installed`,
  // when the system refuses the watch. `sink` must return quickly: input is not held up, but presses
  // queue behind it.
  virtual bool run(const Sink& sink, const std::function<void()>& installed) = 0;
  // Makes run() return; a stop that comes before run() makes run() return at once.
  virtual void stop() = 0;
};

class WindowOps {
 public:
  virtual ~WindowOps() = default;

  // The window's outer rectangle in screen coordinates, or none when it cannot be read.
  virtual std::optional<PixelRect> outer_rect(WindowId window) = 0;
  // The window's outer rectangle and the pointer, read together, for a caller that places the
  // window and then judges the pointer against it: a system whose reads are exchanges with a
  // server answers both in one.
  struct RectAndPointer {
    std::optional<PixelRect> rect;
    std::optional<PixelPoint> pointer;
  };
  virtual RectAndPointer outer_rect_and_pointer(WindowId window) { return {outer_rect(window), pointer()}; }
  // Moves the window's outer top-left corner to (to.left, to.top) and, with move_and_resize, gives it
  // the rectangle's size. Never activates or restacks the window. False when the system refused.
  virtual bool place(WindowId window, PixelRect to, PlaceMode mode) = 0;

  // A rectangle in window coordinates, for set_region; none when it cannot be made.
  virtual std::optional<RegionId> make_region(PixelRect rect) = 0;
  // Cuts the window down to the region, for drawing and for clicks both. On success the window owns
  // the region; on failure the caller still does and must delete it.
  virtual bool set_region(WindowId window, RegionId region) = 0;
  virtual void delete_region(RegionId region) = 0;
  // What the window paints inside its region, in window coordinates. Where the system shows a
  // window's transparent pixels as they are instead of blending them with what lies below (an X
  // server with no compositing manager), the window's drawing is cut down to these shapes within its
  // region, and follows a compositing manager that comes or goes later; the region still takes the
  // clicks. An empty list paints the whole region. A system that always blends has nothing to do.
  // False when the system refused.
  virtual bool set_painted(WindowId window, std::span<const RoundedRect> shapes) {
    (void)window;
    (void)shapes;
    return true;
  }

  // Shows the window without activating it (the focus stays where it was), or hides it. False when
  // the system refused. None where the window's toolkit keeps its own record of whether the window
  // is shown and draws only a window it showed itself (GTK on X11): the caller has the shell show
  // it then, a window built unfocusable taking no focus as it appears.
  virtual std::optional<bool> show(WindowId window, bool shown) {
    (void)window;
    (void)shown;
    return std::nullopt;
  }

  // Puts the window at the top of the always-on-top band without moving, sizing or activating it.
  virtual bool raise_topmost(WindowId window) = 0;
  // The pointer in screen coordinates, or none when it cannot be read.
  virtual std::optional<PixelPoint> pointer() = 0;

  // A new press watch, not yet running. Its way to be stopped exists from here on, so a stop() that
  // comes before run() is not lost. The error is the system's text.
  virtual std::expected<std::unique_ptr<PressWatch>, std::string> press_watch() = 0;
};

// Where there is no window system to reach: every call is refused and no watch can be made.
class NoWindowOps final : public WindowOps {
 public:
  std::optional<PixelRect> outer_rect(WindowId) override { return std::nullopt; }
  bool place(WindowId, PixelRect, PlaceMode) override { return false; }
  std::optional<RegionId> make_region(PixelRect) override { return std::nullopt; }
  bool set_region(WindowId, RegionId) override { return false; }
  void delete_region(RegionId) override {}
  bool raise_topmost(WindowId) override { return false; }
  std::optional<PixelPoint> pointer() override { return std::nullopt; }
  std::expected<std::unique_ptr<PressWatch>, std::string> press_watch() override {
    return std::unexpected(std::string("no window system"));
  }
};

}  // namespace vl::platform
