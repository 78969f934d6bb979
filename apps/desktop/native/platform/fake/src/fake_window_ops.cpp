/*
 * Simulates windows, clip regions, the pointer and press watches in memory, all under one mutex.
 * Window calls such as place() write their log entry first, then fail if their name is in failing_
 * or the window is unknown, so refused calls show in the log too. A region moves from the free
 * table to the window that takes it, and counters follow it. A press goes into the queue of each
 * running watch and is delivered by the thread inside run(), with one condition variable waking
 * both sides.
 */
#include "vl/platform/fake/fake_window_ops.hpp"

#include <algorithm>
#include <string>

namespace vl::platform {
namespace {

std::string text(PixelRect r) {
  using std::to_string;
  return "(" + to_string(r.left) + "," + to_string(r.top) + ")-(" + to_string(r.right) + "," + to_string(r.bottom) + ")";
}

}  // namespace

// A watch runs on the test's thread of choice; presses reach it through its own queue, and press()
// waits until the queue is empty again, so a test sees the effect of a press when press() returns.
class FakeWindowOps::Watch final : public PressWatch {
 public:
  explicit Watch(FakeWindowOps& owner) : owner_(owner) {}
  ~Watch() override { stop(); }

  bool run(const Sink& sink, const std::function<void()>& installed) override {
    std::unique_lock lock(owner_.mu_);
    // A refused install wins over an earlier stop(): this answers false, while a stop before run()
    // answers true without calling installed().
    if (owner_.failing_.contains("install")) return false;
    if (stopped_) return true;
    owner_.running_.insert(this);
    ++owner_.installed_;
    owner_.log_.push_back("watch installed");
    owner_.cv_.notify_all();
    // Unlocked so that installed() can use calls that take mu_. Neither it nor sink may call
    // press(), which would wait for a queue that only this thread empties.
    lock.unlock();
    installed();
    lock.lock();
    while (!stopped_) {
      if (queue_.empty()) {
        owner_.cv_.wait(lock);
        continue;
      }
      Press p = queue_.front();
      lock.unlock();
      sink(p);
      lock.lock();
      // Removed only after sink returned, because press() reads an empty queue as delivered.
      queue_.pop_front();
      owner_.cv_.notify_all();
    }
    // A stop can leave presses queued and undelivered; leaving running_ is what releases a press()
    // still waiting for them.
    owner_.running_.erase(this);
    owner_.log_.push_back("watch removed");
    owner_.cv_.notify_all();
    return true;
  }

  void stop() override {
    std::lock_guard lock(owner_.mu_);
    stopped_ = true;
    owner_.cv_.notify_all();
  }

  std::deque<Press> queue_;
  bool stopped_ = false;

 private:
  FakeWindowOps& owner_;
};

void FakeWindowOps::add_window(WindowId id, Window window) {
  std::lock_guard lock(mu_);
  windows_[id] = window;
}

std::optional<FakeWindowOps::Window> FakeWindowOps::window(WindowId id) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(id);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void FakeWindowOps::remove_window(WindowId id) {
  std::lock_guard lock(mu_);
  windows_.erase(id);
}

// Neither failing() nor note() locks, so the caller must already hold mu_.
bool FakeWindowOps::failing(const std::string& op) const { return failing_.contains(op); }
void FakeWindowOps::note(std::string entry) { log_.push_back(std::move(entry)); }

std::optional<PixelRect> FakeWindowOps::outer_rect(WindowId window) {
  std::lock_guard lock(mu_);
  note("outer_rect " + std::to_string(window));
  auto it = windows_.find(window);
  if (failing("outer_rect") || it == windows_.end()) return std::nullopt;
  return it->second.outer;
}

bool FakeWindowOps::place(WindowId window, PixelRect to, PlaceMode mode) {
  std::lock_guard lock(mu_);
  note("place " + std::to_string(window) + " " + text(to) + (mode == PlaceMode::move ? " move" : " resize"));
  auto it = windows_.find(window);
  if (failing("place") || it == windows_.end()) return false;
  Window& w = it->second;
  std::int64_t width = w.outer.right - w.outer.left, height = w.outer.bottom - w.outer.top;
  // A plain move keeps the size and ignores to.right and to.bottom. A resize is raised to the
  // window's minimum: with min_width 200, a target from left 10 to right 110 ends at right 210.
  if (mode == PlaceMode::move_and_resize) {
    width = std::max<std::int64_t>(std::int64_t{to.right} - to.left, w.min_width);
    height = std::max<std::int64_t>(std::int64_t{to.bottom} - to.top, w.min_height);
  }
  w.outer = {to.left, to.top, static_cast<std::int32_t>(to.left + width), static_cast<std::int32_t>(to.top + height)};
  return true;
}

std::optional<RegionId> FakeWindowOps::make_region(PixelRect rect) {
  std::lock_guard lock(mu_);
  note("make_region " + text(rect));
  if (failing("make_region")) return std::nullopt;
  ++made_;
  RegionId id = next_region_++;
  free_regions_[id] = rect;
  return id;
}

bool FakeWindowOps::set_region(WindowId window, RegionId region) {
  std::lock_guard lock(mu_);
  note("set_region " + std::to_string(window));
  auto it = windows_.find(window);
  auto r = free_regions_.find(region);
  // Only a region still in the free table is accepted, so one already given to a window cannot be
  // set again. On failure it stays there for the caller to delete.
  if (failing("set_region") || it == windows_.end() || r == free_regions_.end()) return false;
  if (it->second.region) --owned_;  // the window lets go of its old region
  it->second.region = r->second;
  free_regions_.erase(r);
  ++owned_;
  return true;
}

bool FakeWindowOps::set_painted(WindowId window, std::span<const RoundedRect> shapes) {
  std::lock_guard lock(mu_);
  note("set_painted " + std::to_string(window));
  auto it = windows_.find(window);
  if (failing("set_painted") || it == windows_.end()) return false;
  it->second.painted.assign(shapes.begin(), shapes.end());
  return true;
}

void FakeWindowOps::delete_region(RegionId region) {
  std::lock_guard lock(mu_);
  note("delete_region");
  // An id already deleted, or now owned by a window, is not in the free table and leaves the count
  // alone.
  if (free_regions_.erase(region)) ++deleted_;
}

std::optional<bool> FakeWindowOps::show(WindowId window, bool shown) {
  std::lock_guard lock(mu_);
  // Checked before the note, so a call answered with none leaves no log entry.
  if (!shows_windows_) return std::nullopt;
  note((shown ? "show " : "hide ") + std::to_string(window));
  auto it = windows_.find(window);
  if (failing("show") || it == windows_.end()) return false;
  it->second.shown = shown;
  return true;
}

void FakeWindowOps::show_windows(bool on) {
  std::lock_guard lock(mu_);
  shows_windows_ = on;
}

bool FakeWindowOps::raise_topmost(WindowId window) {
  std::lock_guard lock(mu_);
  note("raise_topmost " + std::to_string(window));
  auto it = windows_.find(window);
  if (failing("raise_topmost") || it == windows_.end()) return false;
  ++it->second.raised;
  return true;
}

std::optional<PixelPoint> FakeWindowOps::pointer() {
  std::lock_guard lock(mu_);
  if (failing("pointer")) return std::nullopt;
  return pointer_;
}

std::expected<std::unique_ptr<PressWatch>, std::string> FakeWindowOps::press_watch() {
  std::lock_guard lock(mu_);
  if (failing("press_watch")) return std::unexpected(std::string("no press watch here"));
  return std::make_unique<Watch>(*this);
}

// Two names concern watches: "press_watch" makes creating one fail, while "install" lets it be
// created but makes its run() answer false.
void FakeWindowOps::fail(const std::string& op, bool on) {
  std::lock_guard lock(mu_);
  if (on) {
    failing_.insert(op);
  } else {
    failing_.erase(op);
  }
}

void FakeWindowOps::move_pointer(PixelPoint at) {
  std::lock_guard lock(mu_);
  pointer_ = at;
}

void FakeWindowOps::press(Button button, PixelPoint at) {
  std::unique_lock lock(mu_);
  pointer_ = at;
  // A snapshot: a watch that starts later neither gets this press nor is waited for. With no watch
  // running, only the pointer moves and the wait ends at once.
  std::vector<Watch*> targets(running_.begin(), running_.end());
  for (Watch* w : targets) w->queue_.push_back({button, at});
  cv_.notify_all();
  cv_.wait(lock, [&] {
    // The running_ test must come first: a watch that has ended may already be destroyed, and its
    // queue must not be touched.
    return std::ranges::all_of(targets, [&](Watch* w) { return !running_.contains(w) || w->queue_.empty(); });
  });
}

std::vector<std::string> FakeWindowOps::log() const {
  std::lock_guard lock(mu_);
  return log_;
}
void FakeWindowOps::clear_log() {
  std::lock_guard lock(mu_);
  log_.clear();
}
std::size_t FakeWindowOps::regions_made() const {
  std::lock_guard lock(mu_);
  return made_;
}
// A region replaced on its window leaves this count without entering regions_deleted(): two made
// and set in turn on one window give made 2, owned 1, deleted 0.
std::size_t FakeWindowOps::regions_owned() const {
  std::lock_guard lock(mu_);
  return owned_;
}
std::size_t FakeWindowOps::regions_deleted() const {
  std::lock_guard lock(mu_);
  return deleted_;
}
std::size_t FakeWindowOps::watches_running() const {
  std::lock_guard lock(mu_);
  return running_.size();
}
// Does not fall when a watch ends, unlike watches_running().
std::size_t FakeWindowOps::watches_installed() const {
  std::lock_guard lock(mu_);
  return installed_;
}

}  // namespace vl::platform
