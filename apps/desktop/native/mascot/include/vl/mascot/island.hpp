#pragma once
// The island's state, owned by the application as one managed object: where the island sits
// (Placed), the show and panel generations (Shows, Folds), the panel's sizes (Panel), the region last
// set on each window, the outside-click watch, and the freeze window's hide count. Tests make as
// many as they need, each on its own application.
//
// Threading: the commands run on the main thread; Placed and Panel are locked only for short copies
// and stores, never across a window-system call. The outside-click watch reports on its own thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vl/mascot/delays.hpp"
#include "vl/mascot/geometry.hpp"
#include "vl/platform/window_ops.hpp"
#include "vl/shell/shell.hpp"
#include "vl/support/poison.hpp"
#include "vl/support/thread.hpp"

namespace vl::mascot {

inline constexpr const char* kMascotLabel = "mascot";
inline constexpr const char* kNoMascotWindow = "no mascot window";
inline constexpr const char* kNoMonitor = "no monitor";
inline constexpr const char* kNotPlaced = "the island's window was not placed";
inline constexpr const char* kNoRegion = "no region for the island";
inline constexpr const char* kRegionNotSet = "the island's region was not set";
inline constexpr const char* kNeverUp = "the island was never up";

struct Placed {
  Spot spot;
  std::optional<std::pair<double, double>> origin;  // centre x and drop when the running drag began
  std::optional<IslandArea> area;
  double area_scale = 1;  // of the monitor the area came from
  std::optional<Placement> last;  // present exactly while the island is up
  double panel_height = 0;
  std::uint8_t panel_kind = kNoPanel;
  Anchor anchor = Anchor::notch;
};

struct PanelSize {
  double height = 0;
  std::uint8_t kind = kNoPanel;
  friend bool operator==(const PanelSize&, const PanelSize&) = default;
};

struct PanelSlots {
  PanelSize asked;  // what the page asked for last
  PanelSize shown;  // what the region is made for
  PanelSize next;   // what the last fit or settle decided
};

// The system-wide press watch that runs while a panel is shown and tells the island page of presses
// outside the panel's rectangle.
class OutsideWatch {
 public:
  explicit OutsideWatch(platform::WindowOps& ops) : ops_(ops) {}
  ~OutsideWatch() { disarm(); }
  OutsideWatch(const OutsideWatch&) = delete;
  OutsideWatch& operator=(const OutsideWatch&) = delete;

  // Watches `rect` (physical screen pixels) for `app`, starting the watch thread when none runs.
  void arm(const shell::App& app, platform::PixelRect rect);
  // Forgets the rectangle and stops and joins the watch thread.
  void disarm();
  // Whether a watch thread counts as running (it may have ended if the system refused the watch).
  bool running();
  // Holds the watch's lock the way a re-placement would, so a test can show that a press arriving
  // meanwhile is dropped.
  std::unique_lock<std::mutex> hold_for_test() { return std::unique_lock(watch_mu_); }

 private:
  void on_press(const platform::Press& press);

  platform::WindowOps& ops_;
  std::mutex thread_mu_;  // taken before watch_mu_
  bool running_ = false;
  std::optional<Thread> thread_;
  std::unique_ptr<platform::PressWatch> watch_;

  std::mutex watch_mu_;
  std::optional<shell::App> app_;
  platform::PixelRect rect_;
};

class Island {
 public:
  Island(std::unique_ptr<platform::WindowOps> ops, std::unique_ptr<Delays> delays)
      : ops_(std::move(ops)), delays_(std::move(delays)), watch(*ops_) {}

  platform::WindowOps& ops() { return *ops_; }
  Delays& delays() { return *delays_; }

 private:
  std::unique_ptr<platform::WindowOps> ops_;
  std::unique_ptr<Delays> delays_;

 public:
  PoisonLock<Placed> placed{"placement"};
  std::atomic<std::uint64_t> shows{0};
  PoisonLock<PanelSlots> panel{"the panel"};
  std::atomic<std::uint64_t> folds{0};
  // The region last set on each window (window coordinates), so an equal one is not set again.
  // Main thread only.
  std::map<platform::WindowId, platform::PixelRect> regions;
  // What each window was last told it paints, likewise. Main thread only.
  std::map<platform::WindowId, std::vector<platform::RoundedRect>> painted;
  // Where each window was last placed (screen coordinates). A window manager may apply a move of an
  // unmapped window only when it gets to it, so this, not what the server reports, is where the
  // window is meant to be. Main thread only.
  std::map<platform::WindowId, platform::PixelRect> placed_at;
  OutsideWatch watch;
  // True from freeze_show until freeze_hide: whether the freeze window, once built, is shown.
  std::atomic<bool> freeze_wish{false};
};

// ---- placement (every island and panel command ends here)

// Places the island for the spot in Placed with the given panel; stores the area and the panel.
shell::Result<Placement> place_island(shell::App& app, double panel_height, std::uint8_t panel_kind);
// Moves the window, sets its region, arms or disarms the watch, and with `full` lets the window
// change size and checks the hover.
shell::Result<void> apply_island(shell::App& app, const IslandBox& box, double panel_height, std::uint8_t panel_kind,
                                 bool full);
// Tells the window system what the page paints now, for the panel the page asked for last: a panel
// that closes stops being painted at once, while its region stays a while for the page's fold.
void repaint_island(shell::App& app);
// Moves the window to the box's rectangle (and with `full` sizes it) unless it is there already.
// Answers the rectangle the window was put at, or none when the system refused. With `cursor`, the
// pointer is read along with the window's rectangle and left there (none when it cannot be read).
std::optional<platform::PixelRect> place_window(platform::WindowOps& ops, platform::WindowId id, const IslandBox& box,
                                                bool full, std::optional<platform::PixelPoint>* cursor = nullptr);
shell::Result<shell::Window*> mascot_window(shell::App& app);
// Emits `event` with a null payload to the island window's page only.
shell::Result<void> emit_to_mascot(const shell::App& app, std::string_view event);
shell::Result<std::optional<Placement>> read_placement(shell::App& app);
shell::Result<Anchor> read_anchor(shell::App& app);
// The JSON of the placement while the island is up, else null.
shell::Result<std::string> mascot_placement(shell::App& app);

// ---- outside clicks and hover

// Arms the watch with the panel's rectangle (logical screen pixels) at `scale`, or disarms it.
void arm_outside_hook(shell::App& app, std::optional<Rect> rect, double scale);
// Tells the page "mascot://hover" false when the pointer is not over `rect` (logical window pixels).
shell::Result<void> check_hover(shell::App& app, shell::Window& window, const Rect& rect, double scale);
// The same with the pointer already read (none when it could not be).
shell::Result<void> check_hover(shell::App& app, shell::Window& window, const Rect& rect, double scale,
                                std::optional<platform::PixelPoint> cursor);

// ---- show, hide, slide

shell::Result<void> mascot_show(shell::App& app, Anchor anchor, const Spot& spot);
shell::Result<void> mascot_hide(shell::App& app);
// The island's new pill position as {"x","y"}, or null.
shell::Result<std::string> mascot_slide(shell::App& app, double dx, double dy);
// {"at","down"}, fractions of the ranges.
shell::Result<std::string> mascot_slide_end(shell::App& app);
// Shows the island's window without activating it, or hides it: through the window system where it
// shows windows itself, else through the shell.
shell::Result<void> show_mascot_window(shell::App& app, shell::Window& window, bool show);

// ---- panel

shell::Result<void> panel_open(shell::App& app, std::uint8_t kind);
shell::Result<void> panel_fit(shell::App& app, double body, std::uint8_t kind);
shell::Result<void> panel_close(shell::App& app);

}  // namespace vl::mascot
