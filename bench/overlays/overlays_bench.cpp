// The overlays' costs against peers measured in the same run, on a private Xvfb:
// - the outside-click watch armed with no input: CPU over 10 s against a loop that asks the server
//   for the pointer and its buttons every 16 ms, which is how the watch would look without raw
//   events;
// - mascot_show until a second X client, on a thread of its own, sees the island mapped with its
//   shape, against a bare GTK window of the same size shown the same way until that client sees it
//   mapped (with the whole window as its shape, having none of its own);
// - panel_fit until that client sees the new shape, against one 60 Hz display frame.

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "vl/mascot/island.hpp"
#include "vl/mascot/setup.hpp"
#include "vl/platform/linux/x11_window_ops.hpp"
#include "vl/shell/gtk.hpp"
#include "vl/shell/xvfb.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kIdle = 10s;
constexpr int kWarmShows = 3;
constexpr int kShows = 41;
constexpr int kFits = 40;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// ---- idle cost of the watch

double watch_cpu_ms(vl::platform::WindowOps& ops) {
  auto watch = ops.press_watch();
  if (!watch) return -1;
  std::thread runner([&] { (*watch)->run([](const vl::platform::Press&) {}, [] {}); });
  const double before = process_cpu_ms();
  std::this_thread::sleep_for(kIdle);  // the watch is meant to sit idle; this is the measurement window
  const double used = process_cpu_ms() - before;
  (*watch)->stop();
  runner.join();
  return used;
}

double polling_cpu_ms(const char* display) {
  Display* d = XOpenDisplay(display);
  if (!d) return -1;
  std::atomic<bool> stop{false};
  std::atomic<int> presses{0};
  std::thread poller([&] {
    unsigned last = 0;
    while (!stop) {
      ::Window root, child;
      int x, y, wx, wy;
      unsigned buttons = 0;
      XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &buttons);
      if ((buttons & ~last) & (Button1Mask | Button2Mask | Button3Mask)) ++presses;
      last = buttons;
      std::this_thread::sleep_for(16ms);
    }
  });
  const double before = process_cpu_ms();
  std::this_thread::sleep_for(kIdle);
  const double used = process_cpu_ms() - before;
  stop = true;
  poller.join();
  XCloseDisplay(d);
  return used;
}

// ---- what a second client sees

bool viewable(Display* d, ::Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

std::optional<vl::platform::PixelRect> shape_of(Display* d, ::Window w) {
  int count = 0, ordering = 0;
  XRectangle* r = XShapeGetRectangles(d, w, ShapeInput, &count, &ordering);
  std::optional<vl::platform::PixelRect> out;
  if (count == 1) out = vl::platform::PixelRect{r[0].x, r[0].y, r[0].x + r[0].width, r[0].y + r[0].height};
  if (r) XFree(r);
  return out;
}

// Runs the main loop until `done` holds, asking the server between iterations.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (done()) return true;
    g_main_context_iteration(nullptr, FALSE);
  }
  return done();
}

// A second X client on a thread of its own, as another program on the desktop would be: it waits
// for the window's MapNotify and then reads the window's input shape back until it is `shape`,
// while the main thread goes on running the toolkit's loop (which may stay busy with the window's
// content after the map). Built before the show, so that the map cannot come first.
class Observer {
 public:
  Observer(Display* d, ::Window w, vl::platform::PixelRect shape) : d_(d), w_(w), shape_(shape) {
    XSelectInput(d_, w_, StructureNotifyMask);
    XSync(d_, False);
    start_ = Clock::now();
    thread_ = std::thread([this] { run(); });
  }
  ~Observer() {
    thread_.join();
    XSelectInput(d_, w_, NoEventMask);
    XSync(d_, True);  // drops what is still queued for the next observer
  }
  bool seen() const { return seen_; }
  // Milliseconds from the observer's start until it saw the window, once seen() holds.
  double after_ms() const { return after_ms_; }

 private:
  void run() {
    bool mapped = false;
    while (!mapped && ms_since(start_) < 10'000) {
      pollfd fd{ConnectionNumber(d_), POLLIN, 0};
      if (XPending(d_) == 0 && poll(&fd, 1, 100) <= 0) continue;
      while (XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type == MapNotify && e.xmap.window == w_) mapped = true;
      }
    }
    while (mapped && ms_since(start_) < 10'000) {
      if (shape_of(d_, w_) == shape_) {
        after_ms_ = ms_since(start_);
        seen_ = true;
        return;
      }
    }
  }

  Display* d_;
  ::Window w_;
  vl::platform::PixelRect shape_;
  Clock::time_point start_;
  std::atomic<bool> seen_{false};
  double after_ms_ = -1;
  std::thread thread_;
};

class NoPages final : public vl::shell::PageSource {
 public:
  std::optional<vl::shell::PageResponse> serve(std::string_view) const override {
    return vl::shell::PageResponse{"text/html", "<!doctype html><body style=\"background:transparent\"></body>", {}};
  }
};

}  // namespace

int main() {
  std::optional<vl::shell::testing::Xvfb> xvfb;
  if (!std::getenv("DISPLAY")) {
    auto x = vl::shell::testing::Xvfb::start(1280, 800);
    if (!x) {
      std::printf("overlays: no display (%s)\n", x.error().c_str());
      return 0;
    }
    xvfb.emplace(std::move(*x));
  }
  Display* peer = XOpenDisplay(nullptr);

  {
    auto ops = vl::platform::X11WindowOps::open();
    if (!ops) return 1;
    const double watch = watch_cpu_ms(**ops);
    const double polling = polling_cpu_ms(nullptr);
    std::printf("watch idle CPU over 10 s: %.2f ms; 16 ms pointer polling: %.2f ms\n", watch, polling);
    std::printf("ratio: watch / polling CPU = %.4f (target at most 0.05)\n", polling > 0 ? watch / polling : 0);
  }

  auto backend = vl::shell::gtk::GtkBackend::open();
  if (!backend) return 1;
  vl::shell::gtk::GtkBackend* gtk = backend->get();
  vl::shell::ShellContext ctx;
  ctx.pages = std::make_shared<NoPages>();
  vl::shell::Builder builder;
  builder.setup([](vl::shell::App& a) {
    auto post = [a](vl::mascot::Delays::Task t) { return a.run_on_main(std::move(t)); };
    return vl::mascot::setup_island(a, vl::platform::open_linux_window_ops(),
                                    std::make_unique<vl::mascot::ThreadDelays>(vl::steady_clock(), post));
  });
  auto built = builder.build(std::move(*backend), std::move(ctx));
  if (!built) return 1;
  vl::shell::App app = *built;
  const auto island = static_cast<::Window>(app.window(vl::mascot::kMascotLabel)->native_handle()->value);

  // mascot_show against a bare window of the same size.
  // The island's page and its web process are still starting while the first shows would run, and
  // those shows measure that start rather than a show: the page is loaded and a few pairs of shows
  // run unmeasured first.
  if (!gtk->run_until([&] { return gtk->loaded(vl::mascot::kMascotLabel); }, 60s)) return 1;
  // The observers' own connection, used by one observer at a time.
  Display* watcher = XOpenDisplay(nullptr);
  if (!watcher) return 1;
  std::vector<double> shows, calls, bares;
  const vl::platform::PixelRect closed{314, 0, 422, 48};
  auto show_island = [&]() -> std::optional<double> {
    double call = 0, after = 0;
    {
      Observer seen(watcher, island, closed);
      const auto t = Clock::now();
      if (!vl::mascot::mascot_show(app, vl::mascot::Anchor::top, {})) return std::nullopt;
      call = ms_since(t);
      if (!pump_until([&] { return seen.seen(); })) return std::nullopt;
      after = seen.after_ms();
    }
    (void)app.window(vl::mascot::kMascotLabel)->hide();
    pump_until([&] { return !viewable(peer, island); });
    calls.push_back(call);
    return after;
  };
  auto show_bare = [&]() -> std::optional<double> {
    GtkWidget* bare = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(bare), 736, 488);
    gtk_window_set_decorated(GTK_WINDOW(bare), FALSE);
    gtk_widget_realize(bare);
    const auto bare_id = gdk_x11_window_get_xid(gtk_widget_get_window(bare));
    std::optional<double> after;
    {
      // The bare window has no shape of its own: its input shape is the whole window.
      Observer seen(watcher, bare_id, {0, 0, 736, 488});
      gtk_widget_show(bare);
      if (pump_until([&] { return seen.seen(); })) after = seen.after_ms();
    }
    gtk_widget_destroy(bare);
    return after;
  };
  for (int i = 0; i < kWarmShows; ++i) {
    if (!show_island() || !show_bare()) return 1;
  }
  calls.clear();
  // Each side goes first in half of the rounds, so neither is always the one that follows the other.
  for (int i = 0; i < kShows; ++i) {
    const bool island_first = i % 2 == 0;
    auto first = island_first ? show_island() : show_bare();
    auto second = island_first ? show_bare() : show_island();
    if (!first || !second) return 1;
    shows.push_back(island_first ? *first : *second);
    bares.push_back(island_first ? *second : *first);
  }
  std::printf("mascot_show to mapped with its shape: median %.2f ms; bare GTK window: median %.2f ms\n",
              median(shows), median(bares));
  std::printf("  of which the call itself (placement, region, hand-over, map request): median %.2f ms\n", median(calls));
  std::printf("ratio: mascot_show / bare show = %.2f (target at most 1.5)\n", median(shows) / median(bares));

  // panel_fit to the new shape applied.
  if (!vl::mascot::mascot_show(app, vl::mascot::Anchor::notch, {})) return 1;
  pump_until([&] { return viewable(peer, island); });
  if (!vl::mascot::panel_open(app, 0)) return 1;
  std::vector<double> fits;
  for (int i = 0; i < kFits; ++i) {
    const double body = 100 + (i % 2) * 100;
    const std::int32_t bottom = static_cast<std::int32_t>(6 + 30 + body + 12);
    auto t = Clock::now();
    if (!vl::mascot::panel_fit(app, body, 0)) return 1;
    if (!pump_until([&] {
          auto s = shape_of(peer, island);
          return s && s->bottom == bottom;
        })) {
      return 1;
    }
    fits.push_back(ms_since(t));
  }
  std::printf("panel_fit to the shape applied: median %.3f ms\n", median(fits));
  std::printf("ratio: panel_fit / 60 Hz frame = %.3f (target under 1)\n", median(fits) / (1000.0 / 60));
  app.shutdown();
  XCloseDisplay(watcher);
  XCloseDisplay(peer);
  return 0;
}
