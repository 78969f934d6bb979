/*
 * Models windows and an event loop in memory, so shell code can run without a display. Closures
 * posted from any thread enter one queue, which run(), run_until_idle() and wait_for() empty one
 * at a time with the lock released. A page call goes from invoke() through that queue to the host,
 * and its answer comes back through a promise. Window operations that use check() either return an
 * injected error or are logged and then change plain fields. The mutex mu_ guards the queue, exit
 * code, logs and injected failures; the window map, monitor list and host pointer are outside it
 * and stay with the main thread.
 */
#include "vl/shell/headless.hpp"

#include <algorithm>
#include <sstream>

#include "vl/shell/page_call.hpp"
#include "vl/support/rounding.hpp"

namespace vl::shell::headless {
namespace {

std::int32_t to_px(double v) { return round_to<std::int32_t>(v); }
std::uint32_t to_len(double v) { return round_to<std::uint32_t>(v); }

// Default stream formatting decides the recorded text: a double 800.0 is written "800", and
// doubles keep six significant digits.
template <class A, class B>
std::string pair_text(A a, char sep, B b) {
  std::ostringstream out;
  out << a << sep << b;
  return out.str();
}

// The right and bottom edges are exclusive, so with two 1920-wide monitors side by side, x = 1920
// belongs only to the second. The sums are 64-bit so that position plus size cannot overflow.
bool contains(const Monitor& m, std::int64_t x, std::int64_t y) {
  return x >= m.position.x && y >= m.position.y && x < m.position.x + static_cast<std::int64_t>(m.size.width) &&
         y < m.position.y + static_cast<std::int64_t>(m.size.height);
}

}  // namespace

// ---- HeadlessWindow

HeadlessWindow::HeadlessWindow(HeadlessBackend& owner, WindowSpec spec) : owner_(owner), spec_(std::move(spec)) {
  visible = spec_.visible;
  focused = spec_.visible && spec_.focused;
  always_on_top = spec_.always_on_top;
  // An undecorated window keeps zero insets, so its outer and inner sizes are equal.
  if (spec_.decorations) insets = owner_.default_insets;
  min_size = spec_.min_inner_size;
  // The spec gives logical sizes while the model keeps physical ones: 800 by 600 at scale 1.5
  // becomes 1200 by 900.
  double s = scale();
  inner = {to_len(spec_.inner_size.width * s), to_len(spec_.inner_size.height * s)};
  clamp_to_min();
  address = page_url(spec_.page);
}

// An injected failure returns before anything is recorded, and callers then return before changing
// state, so a failed operation leaves no trace in ops().
Result<void> HeadlessWindow::check(std::string_view op, std::string args) {
  if (auto text = owner_.failure(spec_.label, op)) return std::unexpected(*text);
  owner_.record(spec_.label, std::string(op), std::move(args));
  return {};
}

// Uses the monitor under the point one pixel inside the window's top left corner, not its centre.
// A window at x = 1919 therefore tests 1920 and already takes the scale of the monitor to the
// right. Off every monitor, the primary's scale applies, then 1.0.
double HeadlessWindow::scale() const {
  PhysicalPosition c = position;
  for (const auto& m : owner_.monitor_list) {
    if (contains(m, c.x + 1, c.y + 1)) return m.scale;
  }
  for (const auto& m : owner_.monitor_list) {
    if (contains(m, 0, 0)) return m.scale;
  }
  return 1.0;
}

// The minimum is logical and is scaled on each use: 400 at scale 1.5 keeps the width at 600 pixels
// or more. Each axis grows on its own, and nothing shrinks.
void HeadlessWindow::clamp_to_min() {
  if (!min_size) return;
  double s = scale();
  inner.width = std::max(inner.width, to_len(min_size->width * s));
  inner.height = std::max(inner.height, to_len(min_size->height * s));
}

Result<void> HeadlessWindow::show() {
  if (auto r = check("show"); !r) return r;
  if (visible) return {};
  // The host hears Shown while visible is still false. Showing a visible window is recorded but
  // sends no event.
  if (owner_.host_) {
    WindowEvent ev{WindowEvent::Kind::Shown};
    owner_.host_->window_event(spec_.label, ev);
  }
  visible = true;
  return {};
}
Result<void> HeadlessWindow::hide() {
  if (auto r = check("hide"); !r) return r;
  visible = false;
  focused = false;
  return {};
}
Result<void> HeadlessWindow::set_focus() {
  if (auto r = check("set_focus"); !r) return r;
  // A window that cannot take focus still reports success and stays unfocused. Other windows keep
  // their own focused flag.
  if (spec_.focusable) focused = true;
  return {};
}
Result<bool> HeadlessWindow::is_visible() {
  if (auto r = check("is_visible"); !r) return std::unexpected(r.error());
  return visible;
}
Result<bool> HeadlessWindow::is_minimized() {
  if (auto r = check("is_minimized"); !r) return std::unexpected(r.error());
  return minimized;
}
Result<void> HeadlessWindow::unminimize() {
  if (auto r = check("unminimize"); !r) return r;
  minimized = false;
  return {};
}
Result<bool> HeadlessWindow::is_maximized() {
  if (auto r = check("is_maximized"); !r) return std::unexpected(r.error());
  return maximized;
}
Result<void> HeadlessWindow::unmaximize() {
  if (auto r = check("unmaximize"); !r) return r;
  maximized = false;
  return {};
}
Result<bool> HeadlessWindow::is_fullscreen() {
  if (auto r = check("is_fullscreen"); !r) return std::unexpected(r.error());
  return fullscreen;
}
Result<void> HeadlessWindow::set_fullscreen(bool on) {
  if (auto r = check("set_fullscreen", on ? "true" : "false"); !r) return r;
  fullscreen = on;
  return {};
}
Result<void> HeadlessWindow::set_always_on_top(bool on) {
  if (auto r = check("set_always_on_top", on ? "true" : "false"); !r) return r;
  always_on_top = on;
  return {};
}
Result<PhysicalPosition> HeadlessWindow::outer_position() {
  if (auto r = check("outer_position"); !r) return std::unexpected(r.error());
  return position;
}
Result<PhysicalSize> HeadlessWindow::outer_size() {
  if (auto r = check("outer_size"); !r) return std::unexpected(r.error());
  return PhysicalSize{inner.width + static_cast<std::uint32_t>(insets.left + insets.right),
                      inner.height + static_cast<std::uint32_t>(insets.top + insets.bottom)};
}
Result<PhysicalSize> HeadlessWindow::inner_size() {
  if (auto r = check("inner_size"); !r) return std::unexpected(r.error());
  return inner;
}
Result<void> HeadlessWindow::set_outer_position(PhysicalPosition at) {
  if (auto r = check("set_outer_position", pair_text(at.x, ',', at.y)); !r) return r;
  position = at;
  return {};
}
Result<void> HeadlessWindow::set_position(LogicalPosition at) {
  if (auto r = check("set_position", pair_text(at.x, ',', at.y)); !r) return r;
  // The scale comes from where the window stands before the move. From a monitor at scale 1.0,
  // logical x 2000 becomes pixel 2000, even if that lies on a monitor with another scale.
  double s = scale();
  position = {to_px(at.x * s), to_px(at.y * s)};
  return {};
}
Result<void> HeadlessWindow::set_outer_size(PhysicalSize size) {
  if (auto r = check("set_outer_size", pair_text(size.width, 'x', size.height)); !r) return r;
  auto frame_w = static_cast<std::uint32_t>(insets.left + insets.right);
  auto frame_h = static_cast<std::uint32_t>(insets.top + insets.bottom);
  // The sizes are unsigned, so a request smaller than the frame must become 0 instead of wrapping
  // round. With insets 8, 31, 8, 8, an outer 400 by 300 leaves 384 by 261 inside.
  inner = {size.width > frame_w ? size.width - frame_w : 0, size.height > frame_h ? size.height - frame_h : 0};
  clamp_to_min();
  return {};
}
Result<void> HeadlessWindow::set_size(LogicalSize size) {
  if (auto r = check("set_size", pair_text(size.width, 'x', size.height)); !r) return r;
  double s = scale();
  inner = {to_len(size.width * s), to_len(size.height * s)};
  clamp_to_min();
  return {};
}
Result<void> HeadlessWindow::set_min_size(std::optional<LogicalSize> size) {
  std::string args = size ? pair_text(size->width, 'x', size->height) : "none";
  if (auto r = check("set_min_size", args); !r) return r;
  min_size = size;
  // A larger minimum takes effect at once; removing the minimum leaves the size as it is.
  clamp_to_min();
  return {};
}
Result<void> HeadlessWindow::center() {
  if (auto r = check("center"); !r) return r;
  auto m = current_monitor();
  if (!m) return std::unexpected(m.error());
  if (!*m) {
    auto primary = owner_.primary_monitor();
    if (!primary) return std::unexpected(primary.error());
    *m = *primary;
  }
  // With no monitor to centre on, the call succeeds and the window stays where it is.
  if (!*m) return {};
  const Monitor& mon = **m;
  auto outer = PhysicalSize{inner.width + static_cast<std::uint32_t>(insets.left + insets.right),
                            inner.height + static_cast<std::uint32_t>(insets.top + insets.bottom)};
  // Signed arithmetic lets a window larger than the work area start before its edge: 2000 wide on
  // 1920 gives -40. An outer size of 816 by 639 in a 1920 by 1040 work area lands at 552, 200.
  position = {mon.work_position.x + (static_cast<std::int32_t>(mon.work_size.width) - static_cast<std::int32_t>(outer.width)) / 2,
              mon.work_position.y + (static_cast<std::int32_t>(mon.work_size.height) - static_cast<std::int32_t>(outer.height)) / 2};
  return {};
}
Result<double> HeadlessWindow::scale_factor() {
  if (auto r = check("scale_factor"); !r) return std::unexpected(r.error());
  return scale();
}
Result<std::optional<Monitor>> HeadlessWindow::current_monitor() {
  // Asks failure() directly, so the query can fail but never appears in ops().
  if (auto f = owner_.failure(spec_.label, "current_monitor")) return std::unexpected(*f);
  auto outer_w = static_cast<std::int64_t>(inner.width) + insets.left + insets.right;
  auto outer_h = static_cast<std::int64_t>(inner.height) + insets.top + insets.bottom;
  // The centre of the outer frame decides, so a window hanging mostly off the screen has no
  // monitor even if a corner still shows.
  std::int64_t cx = position.x + outer_w / 2;
  std::int64_t cy = position.y + outer_h / 2;
  for (const auto& m : owner_.monitor_list) {
    if (contains(m, cx, cy)) return std::optional<Monitor>(m);
  }
  return std::optional<Monitor>();
}
Result<NativeHandle> HeadlessWindow::native_handle() {
  if (auto f = owner_.failure(spec_.label, "native_handle")) return std::unexpected(*f);
  return NativeHandle{std::hash<std::string>{}(spec_.label)};
}
Result<std::string> HeadlessWindow::url() { return address; }
Result<void> HeadlessWindow::destroy() {
  if (auto r = check("destroy"); !r) return r;
  std::string label = spec_.label;
  // Holding the window here keeps this object alive until the function returns. It leaves the map
  // before the event, so a handler that looks up the label no longer finds it.
  auto keep = std::move(owner_.windows_.find(label)->second);
  owner_.windows_.erase(label);
  if (owner_.host_) {
    WindowEvent ev{WindowEvent::Kind::Destroyed};
    owner_.host_->window_event(label, ev);
  }
  return {};
}

// ---- HeadlessBackend

HeadlessBackend::HeadlessBackend() : main_(std::this_thread::get_id()) {
  monitor_list.push_back(Monitor{"HL-1", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0});
}

HeadlessBackend::~HeadlessBackend() { close(); }

void HeadlessBackend::close() {
  // The dropped closures are destroyed after the lock is released. One that owns an unanswered
  // Responder answers from its destructor, and the sink made in invoke() locks mu_, which would
  // deadlock if it were still held.
  std::deque<std::move_only_function<void()>> rest;
  {
    std::lock_guard g(mu_);
    closed_ = true;
    rest.swap(queue_);
  }
}

void HeadlessBackend::set_host(Host* host) { host_ = host; }

bool HeadlessBackend::post(std::move_only_function<void()> fn) {
  {
    std::lock_guard g(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(fn));
  }
  cv_.notify_all();
  return true;
}

bool HeadlessBackend::on_main_thread() const { return std::this_thread::get_id() == main_; }

Result<Window*> HeadlessBackend::create_window(const WindowSpec& spec) {
  if (auto f = failure(spec.label, "create")) return std::unexpected(*f);
  record(spec.label, "create", spec.page);
  auto w = std::make_unique<HeadlessWindow>(*this, spec);
  Window* raw = w.get();
  // A duplicate label replaces the earlier window and frees it, so pointers to that window must
  // not be used afterwards.
  windows_.insert_or_assign(spec.label, std::move(w));
  return raw;
}

Window* HeadlessBackend::window(std::string_view label) { return headless_window(label); }

HeadlessWindow* HeadlessBackend::headless_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Result<std::vector<Monitor>> HeadlessBackend::monitors() {
  if (auto f = failure("*", "monitors")) return std::unexpected(*f);
  return monitor_list;
}

Result<std::optional<Monitor>> HeadlessBackend::primary_monitor() {
  if (auto f = failure("*", "primary_monitor")) return std::unexpected(*f);
  for (const auto& m : monitor_list) {
    if (contains(m, 0, 0)) return std::optional<Monitor>(m);
  }
  return std::optional<Monitor>();
}

Result<PhysicalPosition> HeadlessBackend::cursor_position() {
  if (auto f = failure("*", "cursor_position")) return std::unexpected(*f);
  return cursor;
}

void HeadlessBackend::deliver(const std::string& label, std::string_view event, std::string_view payload) {
  std::lock_guard g(mu_);
  delivered_[label].push_back({std::string(event), std::string(payload)});
}

int HeadlessBackend::run() {
  for (;;) {
    std::move_only_function<void()> fn;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !queue_.empty() || exit_code_; });
      // The exit code is checked before the queue, so work still queued at quit() does not run
      // here.
      if (exit_code_) return *exit_code_;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

void HeadlessBackend::quit(int code) {
  {
    std::lock_guard g(mu_);
    // The first exit code wins; later calls do not change it.
    if (!exit_code_) exit_code_ = code;
  }
  cv_.notify_all();
}

Result<void> HeadlessBackend::open_uri(const std::string& url) {
  // failure() takes mu_ itself and the mutex is not recursive, so this check has to come before
  // the lock below.
  if (auto f = failure("*", "open_uri")) return std::unexpected(*f);
  std::lock_guard g(mu_);
  opened_.push_back(url);
  return {};
}

void HeadlessBackend::click_blank_link(const std::string& label, const std::string& url) {
  if (host_) host_->open_link(label, url);
}

std::vector<std::string> HeadlessBackend::opened() const {
  std::lock_guard g(mu_);
  return opened_;
}

std::optional<int> HeadlessBackend::exit_code() const {
  std::lock_guard g(mu_);
  return exit_code_;
}

// Closures posted by running closures count too: one that posts a second gives 2. Work that keeps
// reposting itself would never let this return.
std::size_t HeadlessBackend::run_until_idle() {
  std::size_t n = 0;
  for (;;) {
    std::move_only_function<void()> fn;
    {
      std::lock_guard g(mu_);
      if (queue_.empty()) return n;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
    ++n;
  }
}

std::future<Answer> HeadlessBackend::invoke(const std::string& label, std::string name, Args args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  // The promise is shared because the responder may outlive this closure and answer later from
  // another thread. After close() the closure is refused, and the future then throws a broken
  // promise error from get().
  post([this, label, name = std::move(name), args = std::move(args), promise]() mutable {
    Responder responder([this, promise](Answer a) {
      promise->set_value(std::move(a));
      // Wakes a wait_for() on the main thread when the answer comes from another thread.
      std::lock_guard g(mu_);
      cv_.notify_all();
    });
    auto* w = headless_window(label);
    // The address is read when the call runs, not when it was queued, so an earlier queued
    // navigation counts. Without a window the origin is empty.
    std::string origin = w ? w->address : std::string();
    host_->invoke(Invocation{std::move(name), std::move(args), label, label, std::move(origin), std::move(responder)});
  });
  return future;
}

Answer HeadlessBackend::wait_for(std::future<Answer>& answer) {
  for (;;) {
    run_until_idle();
    if (answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return answer.get();
    std::unique_lock lock(mu_);
    // Sleeps until there is new work or an answer. The sink locks mu_ after setting the value, so
    // its wake-up cannot slip between this test and the sleep. The result is taken with get(), so
    // each future can be waited for once.
    cv_.wait(lock, [&] {
      return !queue_.empty() || answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
  }
}

Answer HeadlessBackend::call(const std::string& label, std::string name, Args args) {
  auto f = invoke(label, std::move(name), std::move(args));
  return wait_for(f);
}

std::string HeadlessBackend::post_message(const std::string& label, std::string_view message) {
  auto decoded = decode_page_call(message);
  // A malformed message is answered as an error in wire form and never reaches the host.
  if (!decoded) return encode_page_answer(Answer{false, json_string(decoded.error())});
  return encode_page_answer(call(label, std::move(decoded->name), std::move(decoded->args)));
}

bool HeadlessBackend::request_close(const std::string& label) {
  if (!headless_window(label)) return false;
  WindowEvent ev{WindowEvent::Kind::CloseRequested};
  if (host_) host_->window_event(label, ev);
  if (ev.close_prevented) return false;
  // Looked up again because the handler may have destroyed or replaced the window during the
  // event.
  auto* w = headless_window(label);
  return w && w->destroy().has_value();
}

bool HeadlessBackend::navigate(const std::string& label, const std::string& url) {
  auto* w = headless_window(label);
  if (!w || !host_ || !host_->allow_navigation(label, url)) return false;
  // This address becomes the origin of later page calls, so a refused navigation must leave it
  // unchanged.
  w->address = url;
  return true;
}

std::vector<Op> HeadlessBackend::ops() const {
  std::lock_guard g(mu_);
  return ops_;
}

void HeadlessBackend::clear_ops() {
  std::lock_guard g(mu_);
  ops_.clear();
}

std::vector<Delivered> HeadlessBackend::delivered(const std::string& label) const {
  std::lock_guard g(mu_);
  auto it = delivered_.find(label);
  return it == delivered_.end() ? std::vector<Delivered>{} : it->second;
}

void HeadlessBackend::fail(const std::string& label, const std::string& op, std::string text) {
  std::lock_guard g(mu_);
  if (text.empty()) {
    failures_.erase({label, op});
  } else {
    failures_[{label, op}] = std::move(text);
  }
}

void HeadlessBackend::record(std::string label, std::string op, std::string args) {
  std::lock_guard g(mu_);
  ops_.push_back({std::move(label), std::move(op), std::move(args)});
}

std::optional<std::string> HeadlessBackend::failure(const std::string& label, std::string_view op) const {
  std::lock_guard g(mu_);
  // The window's own entry wins over "*": with "a" set for "*" and "b" for "main", "main" fails
  // with "b". Queries that belong to no window, such as monitors(), pass "*" and see only entries
  // made under it.
  for (const auto& key : {std::make_pair(label, std::string(op)), std::make_pair(std::string("*"), std::string(op))}) {
    if (auto it = failures_.find(key); it != failures_.end()) return it->second;
  }
  return std::nullopt;
}

}  // namespace vl::shell::headless
