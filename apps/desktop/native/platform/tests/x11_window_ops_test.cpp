// The X11 window ops on windows of another client: the cases every backend shares, and what is
// X11's own (the shapes that cut drawing and input, drawing without a compositing manager, the
// wheel's presses).

#include "vl/platform/linux/x11_window_ops.hpp"

// GoogleTest first: Xlib's macros (None, Bool, ...) would otherwise rewrite its templates.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "window_ops_contract.hpp"

namespace vl::platform {
namespace {

using vl::testing::ChildProcess;

class X11WindowOpsTest : public ::testing::Test {
 protected:
  X11WindowOpsTest() : server_({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"}) {
    display_ = ":" + server_.read_line();
    peer_ = XOpenDisplay(display_.c_str());
    auto ops = X11WindowOps::open(display_.c_str());
    EXPECT_TRUE(ops.has_value());
    if (ops) ops_ = std::move(*ops);
  }
  ~X11WindowOpsTest() override {
    ops_.reset();
    if (peer_) XCloseDisplay(peer_);
  }

  // A mapped window of another client, as the shell's windows are to the backend.
  ::Window make_window(int x, int y, unsigned w, unsigned h) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    ::Window win = XCreateWindow(peer_, DefaultRootWindow(peer_), x, y, w, h, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect, &a);
    XMapWindow(peer_, win);
    XSync(peer_, False);
    return win;
  }

  ChildProcess server_;
  std::string display_;
  Display* peer_ = nullptr;
  std::unique_ptr<X11WindowOps> ops_;
};

TEST_F(X11WindowOpsTest, ARegionShapesDrawingAndInputAlike) {
  ASSERT_TRUE(ops_);
  ::Window win = make_window(0, 0, 736, 488);
  auto region = ops_->make_region({314, 0, 422, 48});
  ASSERT_TRUE(region);
  ASSERT_TRUE(ops_->set_region(win, *region));
  for (int kind : {ShapeBounding, ShapeInput}) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(peer_, win, kind, &count, &ordering);
    ASSERT_EQ(count, 1) << kind;
    EXPECT_EQ(rects[0].x, 314);
    EXPECT_EQ(rects[0].y, 0);
    EXPECT_EQ(rects[0].width, 108);
    EXPECT_EQ(rects[0].height, 48);
    XFree(rects);
  }
  EXPECT_FALSE(ops_->set_region(win, *region)) << "the window owns the region now";
}

// Without a compositing manager a window's transparent pixels show as they are (black): the window
// then draws only what it paints within its region, its clicks still taken by the whole region. A
// manager that comes blends them, and the window is left unshaped to draw in (no shape that shrinks
// and uncovers black for a moment); one that goes cuts it down again.
TEST_F(X11WindowOpsTest, WithoutACompositorTheWindowDrawsOnlyWhatItPaints) {
  ASSERT_TRUE(ops_);
  ::Window win = make_window(0, 0, 736, 488);
  // A capsule, a card, and a strip that reaches out of the region.
  const RoundedRect painted[] = {{{326, 6, 410, 36}, 15}, {{162, 40, 574, 236}, 16}, {{500, 0, 700, 4}, 0}};
  ASSERT_TRUE(ops_->set_painted(win, painted));
  auto region = ops_->make_region({150, 0, 586, 248});
  ASSERT_TRUE(ops_->set_region(win, *region));
  const auto shape = [&](int kind) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(peer_, win, kind, &count, &ordering);
    std::vector<PixelRect> out;
    for (int i = 0; i < count; ++i) out.push_back({rects[i].x, rects[i].y, rects[i].x + rects[i].width, rects[i].y + rects[i].height});
    XFree(rects);
    return out;
  };
  const auto draws = [&](int x, int y) {
    return std::ranges::any_of(shape(ShapeBounding), [&](const PixelRect& r) {
      return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
    });
  };
  const std::vector<PixelRect> whole{{150, 0, 586, 248}};
  EXPECT_EQ(shape(ShapeInput), whole);
  struct Row {
    int x, y;
    bool drawn;
  };
  for (const Row& row : std::initializer_list<Row>{
           {368, 20, true}, {326, 20, true}, {336, 6, false}, {337, 6, true}, {326, 6, false},  // the capsule's ends
           {368, 38, false},                                                                      // the gap
           {162, 40, false}, {170, 120, true}, {573, 235, false}, {368, 235, true},              // the card's corners
           {160, 120, false}, {368, 240, false},                                                  // the region's margin
           {560, 2, true}, {600, 2, false}}) {                                                    // cut to the region
    EXPECT_EQ(draws(row.x, row.y), row.drawn) << row.x << "," << row.y;
  }

  const auto wait_for = [&](auto done) {
    for (int i = 0; i < 100 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  };
  {
    ChildProcess compositor({"xcompmgr", "-d", display_});
    const std::vector<PixelRect> unshaped{{0, 0, 736, 488}};
    EXPECT_TRUE(wait_for([&] { return shape(ShapeBounding) == unshaped; })) << "a compositing manager came";
    ASSERT_TRUE(ops_->set_painted(win, painted));
    EXPECT_EQ(shape(ShapeBounding), unshaped) << "the whole window is drawn while a manager blends it";
    auto smaller = ops_->make_region({314, 0, 422, 48});
    ASSERT_TRUE(ops_->set_region(win, *smaller));
    EXPECT_EQ(shape(ShapeBounding), unshaped) << "a smaller region uncovers nothing";
    EXPECT_EQ(shape(ShapeInput), (std::vector<PixelRect>{{314, 0, 422, 48}}));
    auto again = ops_->make_region({150, 0, 586, 248});
    ASSERT_TRUE(ops_->set_region(win, *again));
  }
  EXPECT_TRUE(wait_for([&] { return !draws(160, 120) && draws(368, 20); })) << "the manager went";
  EXPECT_EQ(shape(ShapeInput), whole);
}

// Besides the presses the shared cases make, the wheel's steps, which are presses of buttons 4 to
// 7 here, come as presses of other buttons.
TEST_F(X11WindowOpsTest, WheelStepsArePressesOfOtherButtons) {
  ASSERT_TRUE(ops_);
  auto watch = ops_->press_watch();
  ASSERT_TRUE(watch) << watch.error();
  std::mutex mu;
  std::vector<Press> seen;
  std::promise<void> installed;
  std::thread runner([&] {
    (*watch)->run(
        [&](const Press& p) {
          std::lock_guard lock(mu);
          seen.push_back(p);
        },
        [&] { installed.set_value(); });
  });
  installed.get_future().wait();
  for (unsigned button : {4u, 5u, 6u, 7u}) {
    XTestFakeButtonEvent(peer_, button, True, CurrentTime);
    XTestFakeButtonEvent(peer_, button, False, CurrentTime);
  }
  XSync(peer_, False);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(mu);
      if (seen.size() >= 4) break;
    }
    std::this_thread::yield();
  }
  (*watch)->stop();
  runner.join();
  ASSERT_EQ(seen.size(), 4u);
  for (const Press& p : seen) EXPECT_EQ(p.button, Button::other);
}

TEST_F(X11WindowOpsTest, AStopBeforeRunIsNotLost) {
  ASSERT_TRUE(ops_);
  auto watch = ops_->press_watch();
  ASSERT_TRUE(watch);
  (*watch)->stop();
  bool installed = false;
  EXPECT_TRUE((*watch)->run([](const Press&) {}, [&] { installed = true; }));
  EXPECT_TRUE(installed);
}

// The shared cases, each on an X server of its own with windows of another client. The server has
// no window manager: the focus is the server's input focus, set by that client.
struct X11Rig {
  ChildProcess server{{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"}};
  std::string display = ":" + server.read_line();
  Display* peer = XOpenDisplay(display.c_str());
  std::unique_ptr<X11WindowOps> ops;
  std::vector<::Window> windows;
  ~X11Rig() {
    ops.reset();
    if (peer) XCloseDisplay(peer);
  }
  bool ours(::Window w) const { return std::ranges::find(windows, w) != windows.end(); }
};

WindowOpsRig x11_rig() {
  auto sys = std::make_shared<X11Rig>();
  X11Rig* s = sys.get();
  WindowOpsRig rig;
  rig.running = sys;
  if (!s->peer) return rig;
  if (auto ops = X11WindowOps::open(s->display.c_str())) s->ops = std::move(*ops);
  rig.ops = s->ops.get();
  Display* d = s->peer;
  rig.make_window = [s, d](PixelRect r, bool focused) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    ::Window win = XCreateWindow(d, DefaultRootWindow(d), r.left, r.top, static_cast<unsigned>(r.right - r.left),
                                 static_cast<unsigned>(r.bottom - r.top), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect, &a);
    XMapWindow(d, win);
    if (focused) XSetInputFocus(d, win, RevertToParent, CurrentTime);
    XSync(d, False);
    s->windows.push_back(win);
    return WindowId{win};
  };
  rig.destroy_window = [s, d](WindowId id) {
    XDestroyWindow(d, id);
    XSync(d, False);
    std::erase(s->windows, id);
  };
  rig.hide_window = [d](WindowId id) {
    XUnmapWindow(d, id);
    XSync(d, False);
  };
  rig.visible = [d](WindowId id) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d, id, &a) && a.map_state == IsViewable;
  };
  rig.stacking = [s, d] {
    ::Window root, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
    std::vector<WindowId> order;
    for (unsigned i = 0; i < n; ++i) {
      if (s->ours(children[i])) order.push_back(children[i]);
    }
    XFree(children);
    return order;
  };
  rig.focus = [d]() -> std::optional<WindowId> {
    ::Window focused = 0;
    int revert = 0;
    XGetInputFocus(d, &focused, &revert);
    return WindowId{focused};
  };
  // The server's own search for the window under a point, which keeps to each window's input shape.
  rig.window_at = [s, d](PixelPoint at) -> std::optional<WindowId> {
    ::Window root = DefaultRootWindow(d), child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(d, root, root, at.x, at.y, &x, &y, &child);
    if (child == 0 || !s->ours(child)) return std::nullopt;
    return WindowId{child};
  };
  rig.move_pointer = [d](PixelPoint at) {
    XTestFakeMotionEvent(d, 0, at.x, at.y, CurrentTime);
    XSync(d, False);
  };
  rig.click = [d](Button button, PixelPoint at) {
    const unsigned number = button == Button::left ? 1 : button == Button::middle ? 2 : button == Button::right ? 3 : 9;
    XTestFakeMotionEvent(d, 0, at.x, at.y, CurrentTime);
    XTestFakeButtonEvent(d, number, True, CurrentTime);
    XTestFakeButtonEvent(d, number, False, CurrentTime);
    XSync(d, False);
  };
  rig.refusal_untestable = "every X server here takes a client's selection of raw presses";
  return rig;
}

INSTANTIATE_TEST_SUITE_P(X11, WindowOpsContract, ::testing::Values(WindowOpsBackend{"X11", x11_rig}),
                         window_ops_backend_name);

}  // namespace
}  // namespace vl::platform
