#pragma once
// The window system for tests: windows with a frame around their content and a minimum size the
// system enforces, regions whose ownership is tracked, a pointer the test moves, presses the test
// makes, and a failure of any call on request. Every call is logged in order.
//
// Threading: thread-safe. press() hands the press to every running watch on that watch's own
// thread and returns once each has handled it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vl/platform/window_ops.hpp"

namespace vl::platform {

class FakeWindowOps final : public WindowOps {
 public:
  struct Window {
    PixelRect outer;                 // the frame included
    std::int32_t min_width = 0;      // outer; the system never makes the window smaller
    std::int32_t min_height = 0;
    std::optional<PixelRect> region;  // window coordinates
    std::vector<RoundedRect> painted;  // window coordinates
    int raised = 0;                  // raise_topmost calls that reached it
    bool shown = false;              // by show(), on a system that shows windows itself
  };

  // Adds (or replaces) a window the system knows.
  void add_window(WindowId id, Window window);
  std::optional<Window> window(WindowId id) const;
  void remove_window(WindowId id);

  std::optional<PixelRect> outer_rect(WindowId window) override;
  bool place(WindowId window, PixelRect to, PlaceMode mode) override;
  std::optional<RegionId> make_region(PixelRect rect) override;
  bool set_region(WindowId window, RegionId region) override;
  void delete_region(RegionId region) override;
  bool set_painted(WindowId window, std::span<const RoundedRect> shapes) override;
  std::optional<bool> show(WindowId window, bool shown) override;
  bool raise_topmost(WindowId window) override;
  std::optional<PixelPoint> pointer() override;
  std::expected<std::unique_ptr<PressWatch>, std::string> press_watch() override;

  // As a system that shows its windows itself (Win32) when on; off (the start), as one whose
  // toolkit shows them (GTK on X11), show() answers none.
  void show_windows(bool on);
  // Makes call `op` ("outer_rect", "place", "make_region", "set_region", "show", "raise_topmost",
  // "pointer", "press_watch", "set_painted", and "install" for a watch's run) fail until cleared
  // with fail(op, false).
  void fail(const std::string& op, bool on = true);
  void move_pointer(PixelPoint at);
  // A press (or a release, which a watch never reports) made by the student anywhere.
  void press(Button button, PixelPoint at);

  // The calls so far ("place 7 (592,0)-(1328,488) resize", ...), and clear_log() to start over.
  std::vector<std::string> log() const;
  void clear_log();
  // Regions made, owned by a window now, deleted.
  std::size_t regions_made() const;
  std::size_t regions_owned() const;
  std::size_t regions_deleted() const;
  // Watches whose run() is in progress now, and watches ever installed.
  std::size_t watches_running() const;
  std::size_t watches_installed() const;

 private:
  class Watch;
  friend class Watch;
  bool failing(const std::string& op) const;
  void note(std::string entry);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<WindowId, Window> windows_;
  std::map<RegionId, PixelRect> free_regions_;
  RegionId next_region_ = 1;
  std::size_t made_ = 0, owned_ = 0, deleted_ = 0;
  std::set<std::string> failing_;
  bool shows_windows_ = false;
  std::vector<std::string> log_;
  PixelPoint pointer_;
  std::set<Watch*> running_;
  std::size_t installed_ = 0;
};

}  // namespace vl::platform
