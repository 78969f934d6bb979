// The overlays as real windows: the GTK backend with WebKit pages under a private Xvfb, managed by
// a real window manager (openbox), both started here and stopped by their process ids. A second X
// client looks at what the server holds and clicks through XTest; the pages report what reached them.

// GoogleTest first: Xlib's macros (None, Bool, ...) would otherwise rewrite its templates.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vl/mascot/freeze.hpp"
#include "vl/mascot/island.hpp"
#include "vl/mascot/setup.hpp"
#include "vl/platform/linux/x11_window_ops.hpp"
#include "vl/shell/gtk.hpp"
#include "vl/shell/xvfb.hpp"

namespace vl::mascot {
namespace {

using namespace std::chrono_literals;
using platform::PixelRect;

// Every page reports what reached it as one line: its listeners are up, a press on it, and the
// island's events.
constexpr const char* kScript = R"JS(
const ipc = window.__VL_IPC__;
const say = (what) => ipc.emit('test://seen', ipc.label + ' ' + what);
addEventListener('mousedown', (e) => say('press ' + e.screenX + ' ' + e.screenY));
Promise.all([
  ipc.listen('mascot://outside', () => say('outside')),
  ipc.listen('mascot://hover', (e) => say('hover ' + JSON.stringify(e.payload))),
  ]).then(() => say('ready'));
// The island page draws its panel as it opens it.
window.drawPanel = (colour) => { document.body.style.background = colour; };
)JS";

// The island's colours, drawn over the whole page (the tab's, then the open panel's); the region cuts
// them down to the tab and the panel.
constexpr std::uint32_t kIslandColour = 0xd03050;
constexpr std::uint32_t kPanelColour = 0xe08020;
constexpr std::uint32_t kMainColour = 0x3060c0;

std::string page(std::uint32_t colour, const char* text) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "#%06x", colour);
  return std::string("<!doctype html><html><body style=\"margin:0;height:100vh;background:") + hex +
         ";color:#fff;font:24px sans-serif\"><p style=\"margin:40px 170px\">" + text +
         "</p><script>" + kScript + "</script></body></html>";
}

class TestPages final : public shell::PageSource {
 public:
  std::optional<shell::PageResponse> serve(std::string_view path) const override {
    if (path == "/mascot.html") return shell::PageResponse{"text/html", page(kIslandColour, "Island panel"), {}};
    if (path == "/main.html") return shell::PageResponse{"text/html", page(kMainColour, "Main window"), {}};
    if (path == "/freeze.html") return shell::PageResponse{"text/html", page(0x208040, "Freeze"), {}};
    return std::nullopt;
  }
};

// The pages may listen and emit; nothing else is asked of the gate here.
class EventsOnly final : public shell::CommandGate {
 public:
  shell::Result<shell::UrlScope> check(std::string_view key, std::string_view) const override {
    if (key.starts_with("plugin:event|")) return shell::UrlScope{};
    return std::unexpected("Command " + std::string(key) + " not allowed by ACL");
  }
};

// A process of the test's own, stopped by its id.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  // Stops or resumes it, and waits until it has.
  bool pause() { return ::kill(pid_, SIGSTOP) == 0 && wait_for(WUNTRACED, [](int s) { return WIFSTOPPED(s); }); }
  bool resume() { return ::kill(pid_, SIGCONT) == 0 && wait_for(WCONTINUED, [](int s) { return WIFCONTINUED(s); }); }

 private:
  template <class F>
  bool wait_for(int options, F state) {
    int status = 0;
    return ::waitpid(pid_, &status, options) == pid_ && state(status);
  }
  pid_t pid_ = -1;
};

// ---- what a second client sees

std::vector<::Window> window_list(Display* d, const char* name) {
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  std::vector<::Window> out;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), 0, 1024, False, XA_WINDOW, &type,
                         &format, &n, &after, &data) == Success &&
      data && format == 32) {
    auto* ids = reinterpret_cast<unsigned long*>(data);
    out.assign(ids, ids + n);
  }
  if (data) XFree(data);
  return out;
}

::Window active_window(Display* d) {
  auto w = window_list(d, "_NET_ACTIVE_WINDOW");
  return w.empty() ? 0 : w[0];
}

// Whether `upper` is stacked above `lower` in the window manager's list (bottom to top).
bool stacked_above(Display* d, ::Window upper, ::Window lower) {
  auto order = window_list(d, "_NET_CLIENT_LIST_STACKING");
  auto u = std::find(order.begin(), order.end(), upper), l = std::find(order.begin(), order.end(), lower);
  return u != order.end() && l != order.end() && u > l;
}

bool viewable(Display* d, ::Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

std::optional<PixelRect> rect_of(Display* d, ::Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a)) return std::nullopt;
  int x = 0, y = 0;
  ::Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return PixelRect{x, y, x + a.width, y + a.height};
}

std::optional<PixelRect> shape_of(Display* d, ::Window w, int kind) {
  int count = 0, ordering = 0;
  XRectangle* r = XShapeGetRectangles(d, w, kind, &count, &ordering);
  std::optional<PixelRect> out;
  if (count == 1) out = PixelRect{r[0].x, r[0].y, r[0].x + r[0].width, r[0].y + r[0].height};
  if (r) XFree(r);
  return out;
}

// The smallest rectangle holding all of a window's shape; none when it has no rectangle at all.
std::optional<PixelRect> extent_of(Display* d, ::Window w, int kind) {
  int count = 0, ordering = 0;
  XRectangle* r = XShapeGetRectangles(d, w, kind, &count, &ordering);
  std::optional<PixelRect> out;
  for (int i = 0; i < count; ++i) {
    const PixelRect one{r[i].x, r[i].y, r[i].x + r[i].width, r[i].y + r[i].height};
    out = out ? PixelRect{std::min(out->left, one.left), std::min(out->top, one.top), std::max(out->right, one.right),
                          std::max(out->bottom, one.bottom)}
              : one;
  }
  if (r) XFree(r);
  return out;
}

bool within(const std::optional<PixelRect>& inner, const PixelRect& outer) {
  return inner && inner->left >= outer.left && inner->top >= outer.top && inner->right <= outer.right &&
         inner->bottom <= outer.bottom;
}

// The size a window's size hints hold it at, its least and its greatest size being one; none when the
// window manager may let the student resize it.
std::string pinned_size(Display* d, ::Window w) {
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(d, w, &hints, &supplied)) return "none";
  if ((hints.flags & (PMinSize | PMaxSize)) != (PMinSize | PMaxSize) || hints.min_width != hints.max_width ||
      hints.min_height != hints.max_height) {
    return "none";
  }
  return std::to_string(hints.min_width) + "x" + std::to_string(hints.min_height);
}

std::string text(const std::optional<PixelRect>& r) {
  if (!r) return "none";
  return "(" + std::to_string(r->left) + "," + std::to_string(r->top) + ")-(" + std::to_string(r->right) + "," +
         std::to_string(r->bottom) + ")";
}

bool holds(const PixelRect& r, int x, int y) { return x >= r.left && y >= r.top && x < r.right && y < r.bottom; }

class RealOverlays : public ::testing::Test {
 protected:
  void SetUp() override {
    auto x = shell::testing::Xvfb::start(1920, 1080);
    ASSERT_TRUE(x) << x.error();
    xvfb_.emplace(std::move(*x));
    peer_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(peer_, nullptr);
    wm_ = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"});
    ASSERT_TRUE(until([&] { return !window_list(peer_, "_NET_SUPPORTING_WM_CHECK").empty(); }, 20s))
        << "openbox did not take the screen";

    // WebKit draws into the windows itself rather than through GL, which a bare Xvfb never shows on
    // the screen the second client reads.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    auto opened = shell::gtk::GtkBackend::open();
    ASSERT_TRUE(opened) << opened.error();
    gtk_ = opened->get();
    shell::ShellContext ctx;
    ctx.pages = std::make_shared<TestPages>();
    ctx.gate = std::make_shared<EventsOnly>();
    shell::Builder builder;
    builder.setup([](shell::App& a) {
      auto post = [a](Delays::Task t) { return a.run_on_main(std::move(t)); };
      return setup_island(a, platform::open_linux_window_ops(), std::make_unique<ThreadDelays>(steady_clock(), post));
    });
    auto built = builder.build(std::move(*opened), std::move(ctx));
    ASSERT_TRUE(built) << built.error();
    app_ = *built;
    built_ = true;
    app_.listen("test://seen", [this](const std::string& payload) { seen_.push_back(payload); });

    shell::WindowSpec main;
    main.label = "main";
    main.page = "main.html";
    main.title = "Velmora";
    main.inner_size = {1600, 900};
    ASSERT_TRUE(app_.create_window(main));
    ASSERT_TRUE(gtk_->run_until([&] { return saw("\"mascot ready\"") && saw("\"main ready\""); }, 60s))
        << "the pages did not load";
  }

  void TearDown() override {
    if (built_) app_.shutdown();
    app_ = shell::App();  // the backend goes with the last handle, while the display is still there
    wm_.reset();
    if (peer_) XCloseDisplay(peer_);
    xvfb_.reset();
  }

  // Waits for `done`, asking it again every few milliseconds while the main loop runs.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    if (gtk_) return gtk_->run_until(done, limit);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      usleep(5000);
    }
    return true;
  }
  bool saw(const std::string& line) const { return std::ranges::count(seen_, line) > 0; }
  long count_of(const std::string& line) const { return std::ranges::count(seen_, line); }
  ::Window xid(const char* label) { return static_cast<::Window>(app_.window(label)->native_handle()->value); }

  void move_pointer(int x, int y) {
    XTestFakeMotionEvent(peer_, -1, x, y, 0);
    XSync(peer_, False);
  }
  void click(int x, int y) {
    move_pointer(x, y);
    XTestFakeButtonEvent(peer_, 1, True, 0);
    XTestFakeButtonEvent(peer_, 1, False, 0);
    XSync(peer_, False);
  }
  std::uint32_t pixel(XImage* image, int x, int y) { return XGetPixel(image, x, y) & 0xffffff; }

  std::optional<shell::testing::Xvfb> xvfb_;
  Display* peer_ = nullptr;
  std::unique_ptr<Child> wm_;
  shell::gtk::GtkBackend* gtk_ = nullptr;
  shell::App app_;
  bool built_ = false;
  std::vector<std::string> seen_;
};

TEST_F(RealOverlays, IslandShowsUnfocusedAboveTheMainWindowAndTakesClicksOnlyInItsRegion) {
  ASSERT_TRUE(app_.window("main")->set_position({0, 0}));
  ASSERT_TRUE(app_.window("main")->show());
  ASSERT_TRUE(app_.window("main")->set_focus());
  const ::Window main = xid("main"), island = xid(kMascotLabel);
  ASSERT_TRUE(until([&] { return viewable(peer_, main) && active_window(peer_) == main; })) << "the main window has no focus";
  move_pointer(960, 20);  // on the tab the island will show

  // The window manager is late with the island's first show: the island's move and its map wait for
  // it, while the server still holds the window's first rectangle.
  ASSERT_TRUE(wm_->pause());
  ASSERT_TRUE(mascot_show(app_, Anchor::top, {}));
  gdk_display_sync(gdk_display_get_default());
  ASSERT_TRUE(wm_->resume());
  const PixelRect where{592, 0, 1328, 488}, tab{314, 0, 422, 48};
  until([&] { return viewable(peer_, island) && rect_of(peer_, island) == where && shape_of(peer_, island, ShapeInput) == tab; });
  ASSERT_TRUE(viewable(peer_, island));
  EXPECT_EQ(text(rect_of(peer_, island)), text(where)) << "the island is where it was placed";
  EXPECT_EQ(text(shape_of(peer_, island, ShapeInput)), text(tab));
  // What the window draws lies in its region: the region itself under a compositing manager, and
  // without one (as here) only what the page paints, once the island has told the window system.
  EXPECT_TRUE(within(extent_of(peer_, island, ShapeBounding), tab)) << text(extent_of(peer_, island, ShapeBounding));
  // The tab shows the island's page. What the screen shows is asked of a few pixels at a time: a
  // slow question would keep the toolkit from its layout and paint.
  auto colour_at = [&](int x, int y) {
    XImage* one = XGetImage(peer_, DefaultRootWindow(peer_), where.left + x, where.top + y, 1, 1, AllPlanes, ZPixmap);
    const std::uint32_t p = one ? pixel(one, 0, 0) : 0;
    if (one) XDestroyImage(one);
    return p;
  };
  EXPECT_TRUE(until([&] { return colour_at(350, 20) == kIslandColour; }))
      << "the tab shows " << std::hex << colour_at(350, 20);
  EXPECT_EQ(active_window(peer_), main) << "showing the island took the focus";
  EXPECT_TRUE(stacked_above(peer_, island, main));
  EXPECT_EQ(pinned_size(peer_, island), "736x488") << "the student could resize the island";

  // A panel opens and fits; the shape follows each time.
  ASSERT_TRUE(panel_open(app_, 0));
  ASSERT_TRUE(until([&] { return shape_of(peer_, island, ShapeInput) == PixelRect{150, 0, 586, 368}; }))
      << text(shape_of(peer_, island, ShapeInput));
  ASSERT_TRUE(panel_fit(app_, 200, 0));
  const PixelRect panel{150, 0, 586, 248};
  ASSERT_TRUE(until([&] { return shape_of(peer_, island, ShapeInput) == panel; })) << text(shape_of(peer_, island, ShapeInput));
  EXPECT_TRUE(within(extent_of(peer_, island, ShapeBounding), panel)) << text(extent_of(peer_, island, ShapeBounding));
  gtk_->evaluate(kMascotLabel, "drawPanel('#e08020')");

  // What the screen shows: the island's colour in its region only, the main window around it.
  auto drawn = [&] {
    return colour_at(300, 100) == kPanelColour && colour_at(300, 300) == kMainColour && colour_at(100, 100) == kMainColour;
  };
  EXPECT_TRUE(until(drawn)) << "panel " << std::hex << colour_at(300, 100) << ", beside it " << colour_at(100, 100)
                            << ", below it " << colour_at(300, 300);
  XImage* shot = XGetImage(peer_, DefaultRootWindow(peer_), where.left, where.top, where.right - where.left,
                           where.bottom - where.top, AllPlanes, ZPixmap);
  ASSERT_NE(shot, nullptr);
  // The panel's colour is drawn in the island's region and nowhere else in its window.
  shell::gtk::GtkBackend::Pixels picture{shot->width, shot->height, {}};
  long inside = 0, outside = 0;
  for (int y = 0; y < shot->height; ++y) {
    for (int x = 0; x < shot->width; ++x) {
      const std::uint32_t p = pixel(shot, x, y);
      if (p == kPanelColour) ++(holds(panel, x, y) ? inside : outside);
      picture.rgb.insert(picture.rgb.end(), {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p)});
    }
  }
  XDestroyImage(shot);
  EXPECT_GT(inside, (panel.right - panel.left) * (panel.bottom - panel.top) / 2);
  EXPECT_EQ(outside, 0);
  EXPECT_TRUE(shell::gtk::save_png(picture, "overlays_island_panel.png"));

  // A press in the panel reaches the island; one beside it, inside the island's window but outside its
  // region, reaches the main window below and tells the island page it was outside.
  click(800, 100);
  ASSERT_TRUE(until([&] { return saw("\"mascot press 800 100\""); })) << "the island did not get its press";
  ASSERT_TRUE(panel_fit(app_, 150, 0));  // shrinks after its settle, with the pointer still on the panel
  ASSERT_TRUE(until([&] { return shape_of(peer_, island, ShapeInput) == PixelRect{150, 0, 586, 198}; }));
  auto main_rect = rect_of(peer_, main);
  ASSERT_TRUE(main_rect && holds(*main_rect, 600, 300)) << text(main_rect);
  click(600, 300);
  ASSERT_TRUE(until([&] { return saw("\"main press 600 300\"") && saw("\"mascot outside\""); }));
  EXPECT_FALSE(saw("\"mascot press 600 300\""));
  EXPECT_EQ(count_of("\"mascot outside\""), 1) << "a press inside the panel counted as outside";
  EXPECT_TRUE(stacked_above(peer_, island, main)) << "the main window came up over the island";

  // The pointer has left the island: the next placement tells the page.
  EXPECT_EQ(std::ranges::count_if(seen_, [](const std::string& s) { return s.starts_with("\"mascot hover"); }), 0);
  ASSERT_TRUE(panel_fit(app_, 200, 0));
  EXPECT_TRUE(until([&] { return saw("\"mascot hover false\""); }));

  // The freeze window covers the monitor under the pointer, above the main window, with the focus.
  bool answered = false;
  freeze_show(app_, R"({"card":1})", [&](shell::Result<void> r) {
    EXPECT_TRUE(r) << r.error();
    answered = true;
  });
  ASSERT_TRUE(until([&] { return answered && app_.window(kFreezeLabel) && viewable(peer_, xid(kFreezeLabel)); }));
  const ::Window freeze = xid(kFreezeLabel);
  EXPECT_TRUE(until([&] { return rect_of(peer_, freeze) == PixelRect{0, 0, 1920, 1080}; })) << text(rect_of(peer_, freeze));
  EXPECT_TRUE(until([&] { return active_window(peer_) == freeze; })) << "the freeze window has no focus";
  EXPECT_TRUE(stacked_above(peer_, freeze, main));
  EXPECT_EQ(pinned_size(peer_, freeze), "1920x1080") << "the student could resize the freeze window";
  ASSERT_TRUE(freeze_hide(app_));
  EXPECT_TRUE(until([&] { return app_.window(kFreezeLabel) == nullptr; }));

  // The island follows the work area the window manager publishes.
  auto work_top = [&]() -> std::optional<std::int32_t> {
    auto m = app_.primary_monitor();
    if (!m || !*m) return std::nullopt;
    return (*m)->work_position.y;
  };

  // Asked again while nothing changed, the work area costs no exchange with the server.
  EXPECT_EQ(work_top(), 0);
  Display* own = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const unsigned long next = XNextRequest(own);
  EXPECT_EQ(work_top(), 0);
  EXPECT_EQ(XNextRequest(own), next) << "the work area was asked of the server again";

  // A panel along the top of the screen, which the window manager takes out of the work area.
  ::Window dock = XCreateSimpleWindow(peer_, DefaultRootWindow(peer_), 0, 0, 1920, 40, 0, 0, 0);
  const Atom dock_type = XInternAtom(peer_, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(peer_, dock, XInternAtom(peer_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&dock_type), 1);
  const long strut[12] = {0, 0, 40, 0, 0, 0, 0, 0, 0, 1919, 0, 0};
  XChangeProperty(peer_, dock, XInternAtom(peer_, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 12);
  XMapWindow(peer_, dock);
  XSync(peer_, False);
  ASSERT_TRUE(until([&] { return work_top() == 40; })) << "the work area's top is still " << work_top().value_or(-1);
  ASSERT_TRUE(mascot_show(app_, Anchor::top, {}));
  EXPECT_TRUE(until([&] { return rect_of(peer_, island) == PixelRect{592, 40, 1328, 528}; })) << text(rect_of(peer_, island));

  XDestroyWindow(peer_, dock);
  XSync(peer_, False);
  EXPECT_TRUE(until([&] { return work_top() == 0; })) << "the work area's top is still " << work_top().value_or(-1);

  ASSERT_TRUE(mascot_hide(app_));
  EXPECT_TRUE(until([&] { return !viewable(peer_, island); })) << "the tuck did not hide the island";

  // The student moves the main window (through the window manager, as a drag does); hidden and
  // shown again, as when the island's "Open" brings it back during a lecture, it is where they left
  // it. (One test per process: the toolkit opens one display.)
  {
    ASSERT_TRUE(until([&] { return viewable(peer_, main); })) << "the main window did not show";
    auto window = app_.window("main");
    ASSERT_TRUE(window);
    // Smaller than the screen, so that the window manager has room to place it elsewhere.
    ASSERT_TRUE(window->set_size({900, 600}));
    ASSERT_TRUE(until([&] { auto r = rect_of(peer_, main); return r && r->right - r->left == 900; }));

    XEvent move{};
    move.xclient.type = ClientMessage;
    move.xclient.window = main;
    move.xclient.message_type = XInternAtom(peer_, "_NET_MOVERESIZE_WINDOW", False);
    move.xclient.format = 32;
    move.xclient.data.l[0] = (1 << 8) | (1 << 9) | (2 << 12);  // x and y, from a pager: the student's own move
    move.xclient.data.l[1] = 250;
    move.xclient.data.l[2] = 128;
    XSendEvent(peer_, DefaultRootWindow(peer_), False, SubstructureRedirectMask | SubstructureNotifyMask, &move);
    XSync(peer_, False);
    std::optional<PixelRect> left;
    ASSERT_TRUE(until([&] {
      left = rect_of(peer_, main);
      return left && left->left >= 250 && left->left < 270 && left->top >= 128 && left->top < 170;
    })) << "the window manager did not move the window: " << text(rect_of(peer_, main));
    // Let the toolkit hear of the move before the window hides.
    until([] { return false; }, 300ms);

    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(window->hide());
      ASSERT_TRUE(until([&] { return !viewable(peer_, main); }));
      ASSERT_TRUE(window->show());
      ASSERT_TRUE(window->set_focus());
      ASSERT_TRUE(until([&] { return viewable(peer_, main); }));
      until([] { return false; }, 300ms);
      EXPECT_EQ(text(rect_of(peer_, main)), text(left)) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace vl::mascot
