#pragma once
// The Linux backend: GTK 3 windows with WebKitGTK 4.1 webviews, on X11.
//
// - Pages come from the page scheme ("vlapp://localhost/..."), registered as secure and CORS-enabled
//   on one web context and answered from the shell's page source, HTML with its policy in the
//   Content-Security-Policy header.
// - Page calls arrive through a script-message handler with replies; events go to pages by script
//   evaluation on the main thread. The page interface is injected into every main frame before the
//   page's own scripts (window.__VL_IPC__: invoke, listen, emit, emitTo).
// - Every navigation of every frame, and every request for a new window, passes the navigation
//   guard; links with target "_blank" go to the link opener and never open a webview.
//
// Threading: construct, run and destroy on the thread that becomes the main thread. post, quit and
// on_main_thread may be called from any thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vl/shell/shell.hpp"

namespace vl::shell::gtk {

class GtkBackend final : public Backend {
 public:
  // Fails when there is no display to open.
  static Result<std::unique_ptr<GtkBackend>> open();
  ~GtkBackend() override;

  void set_host(Host* host) override;
  bool post(std::move_only_function<void()> fn) override;
  void close() override;
  bool on_main_thread() const override;
  Result<Window*> create_window(const WindowSpec& spec) override;
  Window* window(std::string_view label) override;
  Result<std::vector<Monitor>> monitors() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<PhysicalPosition> cursor_position() override;
  void deliver(const std::string& label, std::string_view event, std::string_view payload_json) override;
  int run() override;
  void quit(int code) override;
  Result<void> open_uri(const std::string& url) override;

  // Runs `script` in the main frame of the page of `label` (main thread); for tests and benchmarks.
  void evaluate(const std::string& label, const std::string& script,
                std::move_only_function<void(Result<std::string>)> done = nullptr);
  // What the webview of `label` shows, as RGB rows, rendered by its web process (main thread). The
  // answer comes later, on the main thread.
  struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
  };
  void capture(const std::string& label, std::move_only_function<void(Result<Pixels>)> done);
  // Whether the page of `label` has finished loading its main document.
  bool loaded(const std::string& label);
  // Ends the web process of the page of `label`, as a crash would (main thread); for tests.
  void end_page_process(const std::string& label);
  // Runs the event loop until `done` answers true or `limit` has passed; answers `done`'s last
  // answer. For tests and benchmarks, which drive the loop themselves.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

  struct Impl;

 private:
  GtkBackend();
  std::unique_ptr<Impl> impl_;
};

// Whether GL here can only be a software rasteriser: Mesa is told to draw in software
// (`always_software`, the value of LIBGL_ALWAYS_SOFTWARE or null), or `dri` (the DRM devices'
// folder, /dev/dri) holds no render node for a GPU driver to open, as in a virtual machine without
// a GPU or a test's own X server on such a machine.
bool software_gl(const std::filesystem::path& dri, const char* always_software);

// How long a page whose web process ended waits before it is loaded again, after `quick_ends` ends
// in a row that each came soon after the page's last load (0 for the first end after a page that
// lived): at once, then 1 s, doubling to at most a minute, so that a page that keeps ending does
// not keep a process starting and loading.
std::chrono::milliseconds reload_delay(int quick_ends);
// An end this soon after the page's last load counts as quick.
inline constexpr std::chrono::seconds kQuickEnd{30};

// Writes `pixels` as a PNG file.
Result<void> save_png(const GtkBackend::Pixels& pixels, const std::string& path);

}  // namespace vl::shell::gtk
