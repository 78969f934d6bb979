// A past lecture's review in the real program under Xvfb (its own webview), against the stand-in
// service: the student opens the lecture, picks the built-in chat over the hand-off page, asks for a
// recap and then a question of their own. The new question is scrolled to the top of the review's
// pane, the element that scrolls there, and stays at its top while its answer streams in below it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "vl/e2e/driver.hpp"
#include "vl/e2e/steps.hpp"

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

TEST(Review, ANewQuestionStaysAtThePaneTopWhileItsAnswerStreams) {
  auto started = start_signed_in();
  ASSERT_TRUE(started) << started.error();
  Desktop& desk = *started->desk;
  Program& p = *started->program;
  Result<> r;

  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Classes"})) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Linear Algebra", false})) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Eigenvalues", false})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"tablist", "This lecture"})) << r.error();
  // The Ask tab is named after the student's own AI app while the built-in chat is not chosen, and
  // the name changes once the settings and the connected apps are in: it is read again until a
  // click on it lands.
  for (int i = 0;; ++i) {
    auto ask = p.eval(kMain, "(() => { const tab = document.getElementById('review-tab-ask').cloneNode(true);"
                             " tab.querySelectorAll('[aria-hidden=true]').forEach((e) => e.remove());"
                             " return tab.textContent.trim(); })()");
    ASSERT_TRUE(ask && ask->size() > 2) << (ask ? *ask : ask.error());
    if ((r = p.click(kMain, Role{"tab", ask->substr(1, ask->size() - 2), false}, 2s))) break;
    ASSERT_LT(i, 15) << r.error();
  }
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

}  // namespace
}  // namespace vl::e2e
