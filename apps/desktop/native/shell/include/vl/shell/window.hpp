#pragma once
// Windows as the shell shows them: geometry types, monitors, what a window is built from, and the
// operations on a built window. Every window is reached by its label ("main", "mascot", "freeze").
//
// Threading: a Window's operations run on the main (event-loop) thread only. Code on another thread
// posts them there with App::run_on_main / run_on_main_wait. A Window pointer stays valid until the
// window is destroyed, which also happens on the main thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vl::shell {

// Fallible shell operations answer their value or the shell's error text.
template <class T>
using Result = std::expected<T, std::string>;

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// A monitor with its work area (the part not taken by panels and task bars), in physical pixels.
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_position;
  PhysicalSize work_size;
  double scale = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// What a window is built from. Sizes are logical; the page is a path of the embedded pages.
struct WindowSpec {
  std::string label;
  std::string page = "index.html";
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool content_protected = false;
  std::vector<std::string> effects;
  // Scripts run in the page's main frame before any of its own scripts.
  std::vector<std::string> init_scripts;
  // The label of a window whose page process this window's page joins, where the webview starts
  // one for each page: a window built while someone waits for it then needs no process started.
  // A new process as usual when empty or when that window does not exist.
  std::string joins_process_of;
  friend bool operator==(const WindowSpec&, const WindowSpec&) = default;
};

// An opaque native handle (an X11 window id on Linux) for the window-system work of the overlays.
struct NativeHandle {
  std::uint64_t value = 0;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  virtual const WindowSpec& spec() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  // Brings the window to the foreground with the keyboard focus.
  virtual Result<void> set_focus() = 0;
  virtual Result<bool> is_visible() = 0;

  virtual Result<bool> is_minimized() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<void> unmaximize() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<void> set_fullscreen(bool on) = 0;
  virtual Result<void> set_always_on_top(bool on) = 0;

  // Outer geometry includes the window manager's frame; inner geometry is the webview's area.
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<void> set_outer_position(PhysicalPosition at) = 0;
  virtual Result<void> set_position(LogicalPosition at) = 0;  // of the outer frame
  virtual Result<void> set_outer_size(PhysicalSize size) = 0;
  virtual Result<void> set_size(LogicalSize inner) = 0;
  // The window system never lets the inner size go below this.
  virtual Result<void> set_min_size(std::optional<LogicalSize> inner) = 0;
  virtual Result<void> center() = 0;

  virtual Result<double> scale_factor() = 0;
  // The monitor the window is on, or none when that cannot be told.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<NativeHandle> native_handle() = 0;

  // The address the window's webview shows now.
  virtual Result<std::string> url() = 0;
  // Destroys the window (and its webview); the pointer is dangling afterwards.
  virtual Result<void> destroy() = 0;
};

// Events of one window, handed to the window-event handler on the main thread. Shown comes as a
// hidden window is about to be shown, before it appears. Reloaded comes once the window's page has
// loaded again after its web process ended (a crash, the engine's memory limit, or ended on
// request): the page starts afresh, and what it cannot ask for itself must be handed to it again.
struct WindowEvent {
  enum class Kind : std::uint8_t { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized, Shown, Reloaded };
  Kind kind = Kind::CloseRequested;
  bool focused = false;  // for Focused / Unfocused

  // Only a CloseRequested event can be prevented: the window then stays.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

}  // namespace vl::shell
