/*
 * Checks that X11Shortcuts registers chords exclusively and reports their presses and releases,
 * against a real X server. GoogleTest builds a new fixture for each test, so each gets an Xvfb of
 * its own with no grabs left over. The apps a test opens are separate clients of that server and
 * can compete for one chord. type() fakes keys over a further connection, and pump() then
 * dispatches the app's events into the list the test's handler fills.
 */
#include "vl/platform/linux/x11_shortcuts.hpp"

// GoogleTest first: Xlib's macros (None, Bool, ...) would otherwise rewrite its templates.
#include <gtest/gtest.h>
#include <poll.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <utility>
#include <vector>

#include "child_process.hpp"

namespace vl::platform {
namespace {

using vl::testing::ChildProcess;

// The offsets count from A and from F1: A + 7 is H, and F1 + 3 below is F4.
constexpr Chord kCtrlShiftH = make_chord(kModControl | kModShift, kCodeKeyA + 7);
constexpr Chord kCtrlShiftSpace = make_chord(kModControl | kModShift, kCodeSpace);
constexpr Chord kAltF4 = make_chord(kModAlt, kCodeF1 + 3);

class X11ShortcutsTest : public ::testing::Test {
 protected:
  // With "-displayfd 1" the server picks a free display number and writes it to its standard
  // output once it takes connections, so reading that line is also the wait for start-up.
  X11ShortcutsTest() : server_({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"}) {
    display_ = ":" + server_.read_line();
  }

  std::unique_ptr<X11Shortcuts> open_app() {
    auto app = X11Shortcuts::open(display_.c_str());
    EXPECT_TRUE(app.has_value());
    return app ? std::move(*app) : nullptr;
  }

  // Presses the keys in order and releases them in reverse, as a person would.
  void type(std::vector<KeySym> keys) {
    Display* d = XOpenDisplay(display_.c_str());
    for (KeySym k : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
      XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, CurrentTime);
    }
    // Returns only after the server has handled the fake keys, so whatever they trigger is under
    // way before the caller pumps.
    XSync(d, False);
    XCloseDisplay(d);
  }

  // Dispatches until `count` events reached the handler or the server stays quiet for `quiet_ms`.
  static void pump(X11Shortcuts& app, const std::vector<std::pair<Chord, bool>>& seen, std::size_t count,
                   int quiet_ms = 5000) {
    while (seen.size() < count) {
      pollfd p{app.connection_fd(), POLLIN, 0};
      // The quiet time starts anew with each wait. A timeout (0) or an error (-1) ends the pump
      // without failing the test, so callers check seen.size() themselves.
      if (::poll(&p, 1, quiet_ms) != 1) return;
      app.dispatch();
    }
  }

  ChildProcess server_;
  std::string display_;
};

TEST_F(X11ShortcutsTest, AChordHeldByAnotherProgramIsRefusedUntilItIsGivenBack) {
  auto ours = open_app();
  auto other = open_app();
  ASSERT_TRUE(ours && other);

  ASSERT_TRUE(other->register_chord(kCtrlShiftH));
  EXPECT_FALSE(ours->register_chord(kCtrlShiftH));
  EXPECT_FALSE(ours->is_registered(kCtrlShiftH));
  EXPECT_TRUE(ours->register_chord(kCtrlShiftSpace));
  EXPECT_TRUE(ours->register_chord(kCtrlShiftSpace)) << "a chord we hold already";
  EXPECT_TRUE(ours->register_chord(kAltF4));

  other->unregister_chord(kCtrlShiftH);
  EXPECT_TRUE(ours->register_chord(kCtrlShiftH));
  EXPECT_TRUE(ours->is_registered(kCtrlShiftH));

  ours->unregister_chord(kCtrlShiftSpace);
  EXPECT_FALSE(ours->is_registered(kCtrlShiftSpace));
  EXPECT_TRUE(other->register_chord(kCtrlShiftSpace));
}

TEST_F(X11ShortcutsTest, DeliversOnePressAndOneReleaseOfARegisteredChord) {
  auto ours = open_app();
  ASSERT_TRUE(ours);
  std::vector<std::pair<Chord, bool>> seen;
  ours->set_handler([&](const Chord& c, bool pressed) { seen.emplace_back(c, pressed); });
  ASSERT_TRUE(ours->register_chord(kCtrlShiftH));

  type({XK_Control_L, XK_h});  // not our chord: Shift is missing
  type({XK_Control_L, XK_Shift_L, XK_h});
  pump(*ours, seen, 2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(kCtrlShiftH, true));
  EXPECT_EQ(seen[1], std::make_pair(kCtrlShiftH, false));

  ours->unregister_chord(kCtrlShiftH);
  type({XK_Control_L, XK_Shift_L, XK_h});
  // Asks for 3 events when 2 are in, so the loop can't end on its count and listens until 300 ms
  // pass in silence.
  pump(*ours, seen, 3, 300);  // nothing may arrive
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace vl::platform
