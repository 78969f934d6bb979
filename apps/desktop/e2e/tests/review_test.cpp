// A past lecture's review in the real program under Xvfb (its own webview), against the stand-in
// service. The student opens the lecture, picks the built-in chat over the hand-off page, asks for a
// recap and then a question of their own: the new question is scrolled to the top of the review's
// pane, the element that scrolls there, and stays at its top while its answer streams in below it.
// And on the hand-off page the student copies the transcript, goes to another window to paste it
// there and comes back with Alt+Tab: the button's "Copied" lasts while they are away and is gone
// once they are back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "vl/e2e/driver.hpp"
#include "vl/e2e/steps.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vl::e2e {
namespace {

using Steady = std::chrono::steady_clock;

// How many questions the thread holds, how far the newest one's top is from the pane's top in whole
// pixels, how many answers are done (each done answer has its Copy button), and the pane's scroll.
constexpr const char* kLook =
    "(() => { const pane = document.getElementById('review-pane');"
    " const asked = pane ? [...pane.querySelectorAll('[data-question]')] : [];"
    " if (asked.length === 0) return '0 0 0 0';"
    " const off = Math.round(asked.at(-1).getBoundingClientRect().top - pane.getBoundingClientRect().top);"
    " const done = [...pane.querySelectorAll('button')].filter((b) => b.textContent.trim() === 'Copy').length;"
    " return asked.length + ' ' + off + ' ' + done + ' ' + pane.scrollTop; })()";

struct Look {
  int questions = 0;
  int offset = 0;
  int done = 0;
  int scroll = 0;
};

Result<Look> look(Program& p) {
  auto v = p.eval(kMain, kLook);
  if (!v) return std::unexpected(v.error());
  Look out;
  if (std::sscanf(v->c_str(), "\"%d %d %d %d\"", &out.questions, &out.offset, &out.done, &out.scroll) != 4)
    return std::unexpected("the pane: " + *v);
  return out;
}

// From the home screen: the seeded past lecture (Linear Algebra, Eigenvalues), its Ask tab. While
// the built-in chat is not chosen the tab is named after the student's own AI app, and the name
// changes once the settings and the connected apps are in: it is read again until a click on it
// lands.
Result<> open_ask_tab(Program& p) {
  Result<> r;
  if (!(r = p.click(kMain, Role{"button", "Classes"})) || !(r = p.click(kMain, Role{"button", "Linear Algebra", false})) ||
      !(r = p.click(kMain, Role{"button", "Eigenvalues", false})) || !(r = p.wait_for(kMain, Role{"tablist", "This lecture"})))
    return r;
  for (int i = 0;; ++i) {
    auto ask = p.eval(kMain, "(() => { const tab = document.getElementById('review-tab-ask').cloneNode(true);"
                             " tab.querySelectorAll('[aria-hidden=true]').forEach((e) => e.remove());"
                             " return tab.textContent.trim(); })()");
    if (!ask || ask->size() <= 2) return std::unexpected("the Ask tab: " + (ask ? *ask : ask.error()));
    if ((r = p.click(kMain, Role{"tab", ask->substr(1, ask->size() - 2), false}, 2s))) return {};
    if (i == 15) return r;
  }
}

TEST(Review, ANewQuestionStaysAtThePaneTopWhileItsAnswerStreams) {
  auto started = start_signed_in();
  ASSERT_TRUE(started) << started.error();
  Desktop& desk = *started->desk;
  Program& p = *started->program;
  Result<> r;

  ASSERT_TRUE(r = open_ask_tab(p)) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Or use Velmora AI instead"})) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Ask for a recap"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"button", "Copy"}, 60s)) << "the recap's answer: " << r.error();

  const std::string again = "What does singular mean for the determinant?";
  ASSERT_TRUE(r = fill_checked(p, Role{"textbox", "Ask about this lecture"}, again)) << r.error();
  ASSERT_TRUE(r = p.press("Return")) << r.error();

  // Looks every 50 ms from the question's arrival until its answer is done: once the question is at
  // the pane's top (the scroll is smooth, so it gets there over a few frames), it stays there. An
  // answer done with the question still below the top gets 5 s more for the scroll to end.
  bool at_top = false;
  int looks = 0;
  Look last;
  auto deadline = Steady::now() + 60s;
  bool answered = false;
  for (;;) {
    ASSERT_LT(Steady::now(), deadline) << (answered ? "the question never reached the pane's top: " : "the answer did not come: ")
                                       << last.offset << " px, " << last.done << " answers done, scrolled " << last.scroll;
    auto now = look(p);
    ASSERT_TRUE(now) << now.error();
    if (now->questions < 2) {
      std::this_thread::sleep_for(50ms);
      continue;
    }
    last = *now;
    if (std::abs(last.offset) < 2) at_top = true;
    else if (at_top) FAIL() << "the question left the pane's top: " << last.offset << " px, scrolled " << last.scroll;
    if (at_top) ++looks;
    if (last.done >= 2 && at_top) break;
    if (last.done >= 2 && !answered) {
      answered = true;
      deadline = std::min(deadline, Steady::now() + 5s);
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(r = p.wait_for(kMain, Text{again})) << r.error();
  EXPECT_GT(last.scroll, 0) << "the pane scrolled";
  std::fprintf(stderr, "the question at the pane's top over %d looks, scrolled %d px\n", looks, last.scroll);
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("review-second-question"))) << r.error();

  auto quit = p.quit();
  ASSERT_TRUE(quit) << quit.error();
  EXPECT_EQ(*quit, 0) << p.log();
}

bool until(const std::function<bool()>& done, Millis limit) {
  for (const auto deadline = Steady::now() + limit; !done();) {
    if (Steady::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Another program's window on the desktop, of an X connection of its own: shown when made, taken to
// by a click as a student goes to another app, and gone with this object.
class OtherWindow {
 public:
  explicit OtherWindow(const Desktop& desk) : d_(XOpenDisplay(desk.display().c_str())) {
    if (!d_) return;
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 480, 320, 0, 0, 0xffffff);
    XStoreName(d_, window_, "Notes app");
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(d_, window_, &hints);
    XSelectInput(d_, window_, StructureNotifyMask);
    XMapWindow(d_, window_);
    XSync(d_, False);
  }
  ~OtherWindow() {
    if (!d_) return;
    if (window_) XDestroyWindow(d_, window_);
    XCloseDisplay(d_);
  }
  OtherWindow(const OtherWindow&) = delete;
  OtherWindow& operator=(const OtherWindow&) = delete;

  // Once the window manager shows it: a click in its middle, then the X server's focus in it.
  Result<> take_focus() {
    if (!d_) return std::unexpected("no X connection for the other window");
    if (!until([&] { return viewable(); }, 10s)) return std::unexpected("the other window was not shown");
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(d_, window_, DefaultRootWindow(d_), 240, 160, &x, &y, &child);
    XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d_, 1, True, CurrentTime);
    XTestFakeButtonEvent(d_, 1, False, CurrentTime);
    XSync(d_, False);
    if (!until([&] { return focused(); }, 10s)) return std::unexpected("the other window did not take the focus");
    return {};
  }

  bool focused() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    return focus == window_;
  }

  // What a paste there gets: the clipboard's text.
  Result<std::string> paste() {
    const Atom clipboard = XInternAtom(d_, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d_, "UTF8_STRING", False);
    const Atom into = XInternAtom(d_, "PASTED", False);
    XConvertSelection(d_, clipboard, utf8, into, window_, CurrentTime);
    XSync(d_, False);
    XEvent event{};
    if (!until([&] { return XCheckTypedWindowEvent(d_, window_, SelectionNotify, &event); }, 10s))
      return std::unexpected("the clipboard's owner did not answer");
    if (event.xselection.property == None) return std::unexpected("nothing to paste");
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d_, window_, into, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &items, &left, &data);
    std::string text = data && type == utf8 ? std::string(reinterpret_cast<char*>(data), items) : std::string();
    if (data) XFree(data);
    if (type != utf8) return std::unexpected("the clipboard did not hand over its text in one piece");
    return text;
  }

 private:
  bool viewable() {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(d_, window_, &attributes) && attributes.map_state == IsViewable;
  }
  Display* d_ = nullptr;
  Window window_ = 0;
};

// How many windows the window manager shows on its own (override-redirect), as its window switcher.
int own_windows(Display* d) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return 0;
  int shown = 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, children[i], &a) && a.override_redirect && a.map_state == IsViewable) ++shown;
  }
  if (children) XFree(children);
  return shown;
}

// Alt+Tab as a person presses it: Alt is held until the window manager shows its switcher. Let go at
// once, Alt would be released before the window manager took the keyboard, and it would wait for a
// release it never sees, its switcher open.
Result<> alt_tab(const Desktop& desk) {
  Display* d = XOpenDisplay(desk.display().c_str());
  if (!d) return std::unexpected("cannot open " + desk.display());
  // A window that goes between the listing and the look at it is no error here.
  auto* const previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const int before = own_windows(d);
  const KeyCode alt = XKeysymToKeycode(d, XK_Alt_L), tab = XKeysymToKeycode(d, XK_Tab);
  XTestFakeKeyEvent(d, alt, True, CurrentTime);
  XTestFakeKeyEvent(d, tab, True, CurrentTime);
  XTestFakeKeyEvent(d, tab, False, CurrentTime);
  XSync(d, False);
  const bool switching = until([&] { return own_windows(d) > before; }, 10s);
  XTestFakeKeyEvent(d, alt, False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
  XSetErrorHandler(previous);
  if (!switching) return std::unexpected("Alt+Tab showed no window switcher");
  return {};
}

Result<> wait_page_focus(Program& p, bool focused) {
  const std::string want = focused ? "true" : "false";
  std::string last;
  for (const auto deadline = Steady::now() + 10s; Steady::now() < deadline; std::this_thread::sleep_for(100ms)) {
    auto has = p.eval(kMain, "document.hasFocus()");
    if (!has) return std::unexpected(has.error());
    if ((last = *has) == want) return {};
  }
  return std::unexpected("the page's document.hasFocus() stayed " + last);
}

TEST(Review, TheHandOffMarkLastsWhileTheStudentIsAwayAndGoesWhenTheyComeBack) {
  DesktopOptions options;
  options.window_manager = true;  // focus moves between windows as on a desktop: openbox, with its Alt+Tab
  auto started = start_signed_in(options);
  ASSERT_TRUE(started) << started.error();
  Desktop& desk = *started->desk;
  Program& p = *started->program;
  Result<> r;

  ASSERT_TRUE(r = open_ask_tab(p)) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Copy transcript"})) << r.error();
  const Role copied{"button", "Copied"};
  ASSERT_TRUE(r = p.wait_for(kMain, copied)) << r.error();
  ASSERT_TRUE(r = wait_page_focus(p, true)) << r.error();

  // The student goes to the other app and pastes there; the mark stays on the page meanwhile.
  OtherWindow other(desk);
  ASSERT_TRUE(r = other.take_focus()) << r.error();
  ASSERT_TRUE(r = wait_page_focus(p, false)) << r.error();
  auto pasted = other.paste();
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_TRUE(pasted->starts_with("Eigenvalues\nLinear Algebra · Dec 14 · 6 min\n\n\nOpening (00:00 – 00:14)\n\n"
                                  "00:00  Good morning. Today we look at eigenvalues"))
      << pasted->substr(0, 300);
  ASSERT_TRUE(r = p.wait_for(kMain, copied, 1s)) << "while the student is away: " << r.error();
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("handoff-away"))) << r.error();

  // Alt+Tab back to the program: its window has the focus again and the mark is gone.
  ASSERT_TRUE(r = alt_tab(desk)) << r.error();
  ASSERT_TRUE(r = wait_page_focus(p, true)) << "after Alt+Tab: " << r.error();
  EXPECT_FALSE(other.focused());
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"button", "Copy transcript"}, 10s)) << "back in the program: " << r.error();
  ASSERT_TRUE(r = p.screenshot(kMain, desk.shot_path("handoff-back"))) << r.error();

  auto quit = p.quit();
  ASSERT_TRUE(quit) << quit.error();
  EXPECT_EQ(*quit, 0) << p.log();
}

}  // namespace
}  // namespace vl::e2e
