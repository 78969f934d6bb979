#include <future>

#include "vl/mascot/island.hpp"

namespace vl::mascot {

using shell::App;
using shell::Result;

namespace {

constexpr const char* kOutsideEvent = "mascot://outside";
constexpr const char* kHoverEvent = "mascot://hover";
constexpr std::size_t kWatchStack = 256 * 1024;

bool outside(const platform::PixelRect& r, platform::PixelPoint p) {
  return p.x < r.left || p.y < r.top || p.x >= r.right || p.y >= r.bottom;
}

}  // namespace

void OutsideWatch::arm(const App& app, platform::PixelRect rect) {
  std::lock_guard thread_lock(thread_mu_);
  {
    std::lock_guard lock(watch_mu_);
    app_ = app;
    rect_ = rect;
  }
  if (running_) return;
  auto watch = ops_.press_watch();
  if (!watch) return;  // clicks outside go unreported until a later arm
  watch_ = std::move(*watch);
  // The arm returns once the watch is installed or has given up, so two arms never start two.
  auto ready = std::make_shared<std::promise<void>>();
  auto future = ready->get_future();
  auto thread = spawn_named("vl-island-outside", kWatchStack, [this, ready] {
    auto said = std::make_shared<std::once_flag>();
    auto tell = [&] { std::call_once(*said, [&] { ready->set_value(); }); };
    watch_->run([this](const platform::Press& p) { on_press(p); }, tell);
    tell();
  });
  if (!thread) {
    watch_.reset();
    return;
  }
  future.wait();
  thread_.emplace(std::move(*thread));
  running_ = true;
}

void OutsideWatch::disarm() {
  std::lock_guard thread_lock(thread_mu_);
  {
    std::lock_guard lock(watch_mu_);
    app_.reset();
  }
  if (!running_) return;
  // Stopped and joined before any new watch starts, so one press never reaches two watches.
  watch_->stop();
  thread_->join();
  thread_.reset();
  watch_.reset();
  running_ = false;
}

bool OutsideWatch::running() {
  std::lock_guard thread_lock(thread_mu_);
  return running_;
}

void OutsideWatch::on_press(const platform::Press& press) {
  if (press.button == platform::Button::other) return;
  std::optional<App> app;
  {
    // Never waits: a re-placement holding the lock costs this press, not the desktop's input.
    std::unique_lock lock(watch_mu_, std::try_to_lock);
    if (!lock.owns_lock() || !app_ || !outside(rect_, press.at)) return;
    app = app_;
  }
  (void)emit_to_mascot(*app, kOutsideEvent);
}

void arm_outside_hook(App& app, std::optional<Rect> rect, double scale) {
  OutsideWatch& watch = app.state<Island>().watch;
  if (!rect) return watch.disarm();
  watch.arm(app, physical(*rect, scale));
}

Result<void> check_hover(App& app, shell::Window& window, const Rect& rect, double scale) {
  return check_hover(app, window, rect, scale, app.state<Island>().ops().pointer());
}

Result<void> check_hover(App& app, shell::Window& window, const Rect& rect, double scale,
                         std::optional<platform::PixelPoint> cursor) {
  auto handle = window.native_handle();
  if (!handle) return std::unexpected(handle.error());
  Island& is = app.state<Island>();
  if (!cursor) return {};
  // Judged against where the island was placed, not against what the server reports: when the
  // window manager is late with a first show, the server still has the window's first rectangle.
  const auto placed = is.placed_at.find(handle->value);
  if (placed == is.placed_at.end()) return {};
  const platform::PixelRect* frame = &placed->second;
  const std::int64_t cx = std::int64_t{cursor->x} - frame->left;
  const std::int64_t cy = std::int64_t{cursor->y} - frame->top;
  const platform::PixelRect r = physical(rect, scale);
  if (r.left <= cx && cx < r.right && r.top <= cy && cy < r.bottom) return {};
  return app.emit_to(kMascotLabel, kHoverEvent, "false");
}

}  // namespace vl::mascot
