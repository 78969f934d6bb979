#pragma once
// The headless backend: a shell without a window system, driven by tests.
//
// The main thread is the thread that constructed the backend. It runs posted work only when the test
// asks: run_until_idle() runs what is queued, wait_for() keeps running it until an answer arrives.
// Windows are a model of a real window system: a frame around the webview (insets), a minimum size
// the window never goes below, monitors with work areas and scales. Every window operation is
// recorded, and any operation can be made to fail.

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vl/shell/shell.hpp"

namespace vl::shell::headless {

struct Op {
  std::string label;
  std::string op;
  std::string args;
  friend bool operator==(const Op&, const Op&) = default;
};

struct Delivered {
  std::string event;
  std::string payload;
  friend bool operator==(const Delivered&, const Delivered&) = default;
};

// The frame the window manager draws around a decorated window, in physical pixels.
struct Insets {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class HeadlessBackend;

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessBackend& owner, WindowSpec spec);

  const std::string& label() const override { return spec_.label; }
  const WindowSpec& spec() const override { return spec_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Result<void> unminimize() override;
  Result<bool> is_maximized() override;
  Result<void> unmaximize() override;
  Result<bool> is_fullscreen() override;
  Result<void> set_fullscreen(bool on) override;
  Result<void> set_always_on_top(bool on) override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> outer_size() override;
  Result<PhysicalSize> inner_size() override;
  Result<void> set_outer_position(PhysicalPosition at) override;
  Result<void> set_position(LogicalPosition at) override;
  Result<void> set_outer_size(PhysicalSize size) override;
  Result<void> set_size(LogicalSize inner) override;
  Result<void> set_min_size(std::optional<LogicalSize> inner) override;
  Result<void> center() override;
  Result<double> scale_factor() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<NativeHandle> native_handle() override;
  Result<std::string> url() override;
  Result<void> destroy() override;

  // The model, for tests to set up and read.
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool focused = false;
  PhysicalPosition position;  // outer
  PhysicalSize inner;
  Insets insets;
  std::optional<LogicalSize> min_size;
  std::string address;

 private:
  Result<void> check(std::string_view op, std::string args = {});
  double scale() const;
  void clamp_to_min();

  HeadlessBackend& owner_;
  WindowSpec spec_;
};

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // Backend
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

  // A link with target "_blank" clicked in the page of `label`.
  void click_blank_link(const std::string& label, const std::string& url);
  // What was opened outside, in order.
  std::vector<std::string> opened() const;

  // ---- test controls (main thread unless said otherwise)

  // Runs queued main-thread work until none is left; answers how many closures ran.
  std::size_t run_until_idle();
  // A page call from the webview of `label`, as its page would make it. The answer arrives later;
  // wait_for() it.
  std::future<Answer> invoke(const std::string& label, std::string name, Args args);
  // Runs main-thread work until the answer is there.
  Answer wait_for(std::future<Answer>& answer);
  Answer call(const std::string& label, std::string name, Args args);
  // A page call in its wire form (vl/shell/page_call.hpp), as a page's script posts it; answers the
  // wire form of the answer.
  std::string post_message(const std::string& label, std::string_view message);

  // The window system: a close request from the user; true when the window went away.
  bool request_close(const std::string& label);
  // A navigation of the webview of `label`; true when the shell let it happen.
  bool navigate(const std::string& label, const std::string& url);
  HeadlessWindow* headless_window(std::string_view label);

  // Every window operation so far, in order (any thread may read).
  std::vector<Op> ops() const;
  void clear_ops();
  // What reached the page of `label`, in order.
  std::vector<Delivered> delivered(const std::string& label) const;
  // Makes operation `op` ("show", "set_size", ...) of window `label` fail with `text`, until cleared
  // with an empty text. Label "*" means every window; op "create" fails window creation.
  void fail(const std::string& label, const std::string& op, std::string text);

  // Monitors in the system's order; the primary is the one that holds (0, 0).
  std::vector<Monitor> monitor_list;
  PhysicalPosition cursor;
  // The frame new decorated windows get.
  Insets default_insets{8, 31, 8, 8};

  std::optional<int> exit_code() const;
  Host* host() const { return host_; }

 private:
  friend class HeadlessWindow;
  void record(std::string label, std::string op, std::string args);
  std::optional<std::string> failure(const std::string& label, std::string_view op) const;

  Host* host_ = nullptr;
  std::thread::id main_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> queue_;
  bool closed_ = false;
  std::optional<int> exit_code_;
  std::vector<Op> ops_;
  std::map<std::string, std::vector<Delivered>> delivered_;
  std::map<std::pair<std::string, std::string>, std::string> failures_;
  std::map<std::string, std::unique_ptr<HeadlessWindow>, std::less<>> windows_;
  std::vector<std::string> opened_;
};

}  // namespace vl::shell::headless
