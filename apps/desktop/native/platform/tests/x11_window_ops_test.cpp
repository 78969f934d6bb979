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

TEST_F(X11WindowOpsTest, MovesAndSizesWithoutRestackingAndReadsTheRectangleBack) {
  ASSERT_TRUE(ops_);
  ::Window below = make_window(0, 0, 50, 50);
  ::Window win = make_window(10, 20, 72, 30);
  ASSERT_EQ(ops_->outer_rect(win), (PixelRect{10, 20, 82, 50}));

  ASSERT_TRUE(ops_->place(win, {592, 0, 1328, 488}, PlaceMode::move_and_resize));
  EXPECT_EQ(ops_->outer_rect(win), (PixelRect{592, 0, 1328, 488}));
  ASSERT_TRUE(ops_->place(win, {100, 40, 0, 0}, PlaceMode::move));
  EXPECT_EQ(ops_->outer_rect(win), (PixelRect{100, 40, 836, 528})) << "a move keeps the size";

  ::Window root, parent, *children = nullptr;
  unsigned n = 0;
  XQueryTree(peer_, DefaultRootWindow(peer_), &root, &parent, &children, &n);
  std::vector<::Window> order(children, children + n);
  XFree(children);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order.back(), win) << "placing restacks nothing";

  ASSERT_TRUE(ops_->raise_topmost(below));
  XQueryTree(peer_, DefaultRootWindow(peer_), &root, &parent, &children, &n);
  EXPECT_EQ(children[n - 1], below);
  XFree(children);
}

TEST_F(X11WindowOpsTest, ReadsTheRectangleAndThePointerTogether) {
  ASSERT_TRUE(ops_);
  ::Window win = make_window(10, 20, 72, 30);
  XTestFakeMotionEvent(peer_, 0, 300, 200, CurrentTime);
  XSync(peer_, False);
  auto both = ops_->outer_rect_and_pointer(win);
  EXPECT_EQ(both.rect, (PixelRect{10, 20, 82, 50}));
  EXPECT_EQ(both.pointer, (PixelPoint{300, 200}));

  // A window that is gone has no rectangle; the pointer is read all the same, and the connection
  // goes on answering.
  ::Window gone = make_window(0, 0, 10, 10);
  XDestroyWindow(peer_, gone);
  XSync(peer_, False);
  both = ops_->outer_rect_and_pointer(gone);
  EXPECT_FALSE(both.rect);
  EXPECT_EQ(both.pointer, (PixelPoint{300, 200}));
  EXPECT_EQ(ops_->outer_rect(win), (PixelRect{10, 20, 82, 50}));
  EXPECT_EQ(ops_->pointer(), (PixelPoint{300, 200}));
}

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

TEST_F(X11WindowOpsTest, AGoneWindowFailsEveryCall) {
  ASSERT_TRUE(ops_);
  ::Window win = make_window(0, 0, 10, 10);
  XDestroyWindow(peer_, win);
  XSync(peer_, False);
  EXPECT_FALSE(ops_->outer_rect(win));
  EXPECT_FALSE(ops_->place(win, {0, 0, 5, 5}, PlaceMode::move_and_resize));
  EXPECT_FALSE(ops_->raise_topmost(win));
  auto region = ops_->make_region({0, 0, 1, 1});
  EXPECT_FALSE(ops_->set_region(win, *region));
  ops_->delete_region(*region);
}

TEST_F(X11WindowOpsTest, ThePressWatchReportsPressesWithWhereThePointerWasAndStopsOnRequest) {
  ASSERT_TRUE(ops_);
  XTestFakeMotionEvent(peer_, 0, 300, 200, CurrentTime);
  XSync(peer_, False);
  EXPECT_EQ(ops_->pointer(), (PixelPoint{300, 200}));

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
  for (unsigned button : {1u, 3u, 2u, 4u, 9u}) {
    XTestFakeButtonEvent(peer_, button, True, CurrentTime);
    XTestFakeButtonEvent(peer_, button, False, CurrentTime);
  }
  XSync(peer_, False);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(mu);
      if (seen.size() >= 5) break;
    }
    std::this_thread::yield();
  }
  (*watch)->stop();
  runner.join();
  ASSERT_EQ(seen.size(), 5u) << "presses only, the releases never";
  const Button expected[] = {Button::left, Button::right, Button::middle, Button::other, Button::other};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(seen[i].button, expected[i]) << i;
    EXPECT_EQ(seen[i].at, (PixelPoint{300, 200})) << i;
  }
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

}  // namespace
}  // namespace vl::platform
