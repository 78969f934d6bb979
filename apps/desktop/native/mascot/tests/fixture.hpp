#pragma once
// An application on the headless shell with the island set up over the fake window system, and
// delays that run in virtual time.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "vl/mascot/island.hpp"
#include "vl/mascot/setup.hpp"
#include "vl/platform/fake/fake_window_ops.hpp"
#include "vl/shell/headless.hpp"

namespace vl::mascot::testing {

// Delays on a virtual clock: advance() runs what fell due, in due order and in scheduling order on
// ties, on the calling thread (the headless main thread).
class FakeDelays final : public Delays {
 public:
  std::expected<void, std::string> after(std::string name, Duration delay, Task task) override {
    if (fail_spawn) return std::unexpected(std::string("Resource temporarily unavailable"));
    started.push_back(name);
    pending_.emplace(std::make_tuple(now_ + delay, seq_++), std::move(task));
    return {};
  }
  void advance(std::chrono::milliseconds by) {
    const Duration end = now_ + by;
    while (!pending_.empty() && std::get<0>(pending_.begin()->first) <= end) {
      auto node = pending_.extract(pending_.begin());
      now_ = std::get<0>(node.key());
      node.mapped()();
    }
    now_ = end;
  }
  std::size_t pending() const { return pending_.size(); }

  bool fail_spawn = false;
  std::vector<std::string> started;  // thread names, in order

 private:
  Duration now_{};
  std::uint64_t seq_ = 0;
  std::map<std::tuple<Duration, std::uint64_t>, Task> pending_;
};

// The error text, or "<ok>" for a success.
template <class T>
std::string error_of(const shell::Result<T>& r) {
  return r ? std::string("<ok>") : r.error();
}

inline shell::Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale = 1) {
  return shell::Monitor{"m", {x, y}, {w, h + 40}, {x, y}, {w, h}, scale};
}

struct Island {
  shell::headless::HeadlessBackend* backend = nullptr;
  platform::FakeWindowOps* ops = nullptr;
  FakeDelays* delays = nullptr;
  shell::App app;
  platform::WindowId handle = 0;

  explicit Island(std::vector<shell::Monitor> monitors = {monitor(0, 0, 1920, 1040)}) {
    auto b = std::make_unique<shell::headless::HeadlessBackend>();
    backend = b.get();
    backend->monitor_list = std::move(monitors);
    auto o = std::make_unique<platform::FakeWindowOps>();
    ops = o.get();
    auto d = std::make_unique<FakeDelays>();
    delays = d.get();
    auto held = std::make_shared<std::pair<decltype(o), decltype(d)>>(std::move(o), std::move(d));
    shell::Builder builder;
    builder.setup([held](shell::App& a) { return setup_island(a, std::move(held->first), std::move(held->second)); });
    app = *builder.build(std::move(b), {});
    handle = app.window(kMascotLabel)->native_handle()->value;
    platform::FakeWindowOps::Window w;
    w.outer = {0, 0, 72, 30};
    ops->add_window(handle, w);
    ops->move_pointer({960, 20});  // on the centred tab
  }
  ~Island() { app.shutdown(); }

  mascot::Island& state() { return app.state<mascot::Island>(); }
  shell::headless::HeadlessWindow& window() { return *backend->headless_window(kMascotLabel); }
  platform::PixelRect outer() { return ops->window(handle)->outer; }
  std::optional<platform::PixelRect> region() { return ops->window(handle)->region; }
  // Events that reached the island's page since the last call, as "name payload".
  std::vector<std::string> events() {
    backend->run_until_idle();
    std::vector<std::string> out;
    auto all = backend->delivered(kMascotLabel);
    for (std::size_t i = seen_; i < all.size(); ++i) out.push_back(all[i].event + " " + all[i].payload);
    seen_ = all.size();
    return out;
  }
  void show(Anchor anchor = Anchor::top, Spot spot = {}) {
    auto shown = mascot_show(app, anchor, spot);
    if (!shown) throw std::runtime_error(shown.error());
    (void)events();
  }

 private:
  std::size_t seen_ = 0;
};

}  // namespace vl::mascot::testing
