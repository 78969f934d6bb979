/*
 * Runs the island's commands against fake window operations and a clock moved by hand, then checks
 * rectangles, events, painted shapes and call logs. A test builds an Island, brings it up with
 * f.show() or mascot_show, issues commands on f.app and reads the outcome back through f.ops,
 * f.events() and f.state(). The default work area is 1920 by 1040 and the island's window 736 by
 * 488; f.outer() is in screen coordinates, while f.region() and the painted rectangles count from
 * the window's own corner. Reading f.events() empties the record, so a read covers just what came
 * since the last one. Delayed work happens only when f.delays->advance carries time past its due
 * moment, which makes the millisecond boundaries exact.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "fixture.hpp"
#include "vl/json/reader.hpp"

namespace vl::mascot {
namespace {

using namespace std::chrono_literals;
using platform::Button;
using platform::PixelRect;
using testing::Island;
using testing::monitor;

// A recorded event is its name, a space and its JSON payload. The pill's x is its centre inside
// the window, so 368 is half of 736.
constexpr const char* kCentred =
    R"(mascot://placement {"anchor":"top","look":"pill","notch":{"width":0,"height":30},"pill":{"x":368,"y":0}})";

// Matches by prefix because log entries carry the window handle and rectangles after the
// operation's name.
std::size_t count(const std::vector<std::string>& log, std::string_view prefix) {
  return std::ranges::count_if(log, [&](const std::string& e) { return e.starts_with(prefix); });
}

// ---- show, hide, tuck

TEST(IslandShow, PlacesEmitsAndShowsWithoutTakingTheFocus) {
  Island f;
  ASSERT_TRUE(mascot_show(f.app, Anchor::top, {}));
  // Centred in the work area: (1920 - 736) / 2 = 592, and 592 + 736 = 1328.
  EXPECT_EQ(f.outer(), (PixelRect{592, 0, 1328, 488}));
  // The region is 108 wide around the pill's centre: 368 - 54 = 314 and 368 + 54 = 422.
  EXPECT_EQ(f.region(), (PixelRect{314, 0, 422, 48}));
  EXPECT_EQ(f.events(), std::vector<std::string>{kCentred});
  EXPECT_TRUE(f.window().visible);
  EXPECT_FALSE(f.window().focused);
  EXPECT_EQ(*mascot_placement(f.app), R"({"anchor":"top","look":"pill","notch":{"width":0,"height":30},"pill":{"x":368,"y":0}})");

  // The same placement again moves nothing and sets no region.
  f.ops->clear_log();
  // Goes through place_island directly, so the unchanged rectangle and region are compared with
  // what is already set rather than announced as a new show.
  ASSERT_TRUE(place_island(f.app, 0, kNoPanel));
  EXPECT_EQ(count(f.ops->log(), "place"), 0u);
  EXPECT_EQ(count(f.ops->log(), "set_region"), 0u);
}

TEST(IslandShow, ASpotFarLeftAtTheBottom) {
  Island f;
  f.show(Anchor::notch, {Look::pill, 0, 1});
  // Both fractions run over the work area, so a down of 1 puts the window's bottom at 1040 and its
  // top at 1040 - 488 = 552.
  EXPECT_EQ(f.outer(), (PixelRect{0, 552, 736, 1040}));
  auto last = read_placement(f.app);
  ASSERT_TRUE(last && *last);
  // With the window flush left, the pill's centre can come no nearer the edge than half its
  // region, 54. Its y is 488 - 48 = 440, which rests the region on the window's bottom.
  EXPECT_EQ((*last)->pill_x, 54);
  EXPECT_EQ((*last)->pill_y, 440);
}

TEST(IslandShow, WindowCallsMoveOnlyWhenTheSizeIsRight) {
  Island f;
  f.show();
  f.ops->clear_log();
  // The first show already gave the window its size, so a new spot needs a move alone. An at of 0
  // takes the left edge from 592 to 0.
  ASSERT_TRUE(mascot_show(f.app, Anchor::top, {Look::pill, 0, {}}));
  EXPECT_EQ(f.ops->log()[1], "place " + std::to_string(f.handle) + " (0,0)-(736,488) move");

  // Without the current rectangle the window is placed anyway, size included.
  f.ops->fail("outer_rect");
  // Cleared again so that index 1 is the placement of the coming show and not an entry from the
  // previous one.
  f.ops->clear_log();
  ASSERT_TRUE(mascot_show(f.app, Anchor::top, {}));
  EXPECT_EQ(f.ops->log()[1], "place " + std::to_string(f.handle) + " (592,0)-(1328,488) resize");
}

// Each row breaks one step of a show and expects that step's own text as the error. Whatever the
// step, the window stays hidden, no placement is stored and no event goes out, so the page is not
// told of an island that did not come up.
TEST(IslandShow, FailuresLeaveTheIslandDownAndSayWhy) {
  struct Row {
    const char* name;
    std::function<void(Island&)> arrange;
    std::string text;
  };
  const Row rows[] = {
      {"no monitor", [](Island& f) { f.backend->monitor_list.clear(); }, kNoMonitor},
      {"monitor query", [](Island& f) { f.backend->fail("*", "primary_monitor", "no screens today"); },
       "no screens today"},
      {"native handle", [](Island& f) { f.backend->fail(kMascotLabel, "native_handle", "no handle"); }, "no handle"},
      {"place", [](Island& f) { f.ops->fail("place"); }, kNotPlaced},
      {"make region", [](Island& f) { f.ops->fail("make_region"); }, kNoRegion},
      {"set region", [](Island& f) { f.ops->fail("set_region"); }, kRegionNotSet},
  };
  for (const auto& r : rows) {
    // A new island for each row, since an injected failure stays in force on the fake it was set
    // on.
    Island f;
    r.arrange(f);
    auto shown = mascot_show(f.app, Anchor::top, {});
    ASSERT_FALSE(shown) << r.name;
    EXPECT_EQ(shown.error(), r.text) << r.name;
    EXPECT_FALSE(f.window().visible) << r.name;
    EXPECT_EQ(*read_placement(f.app), std::nullopt) << r.name;
    EXPECT_TRUE(f.events().empty()) << r.name;
    // Region ownership: one that was made must end up either with the window system or deleted. A
    // refused set_region leaves it with the caller, which has to delete it.
    EXPECT_EQ(f.ops->regions_made(), f.ops->regions_owned() + f.ops->regions_deleted()) << r.name;
  }
  // The window has moved before its region fails.
  Island f;
  f.ops->fail("set_region");
  (void)mascot_show(f.app, Anchor::top, {});
  // A failed show does not put the window back: the rectangle is the new one although the call
  // returned an error.
  EXPECT_EQ(f.outer(), (PixelRect{592, 0, 1328, 488}));
  EXPECT_EQ(f.ops->regions_deleted(), 1u);
}

TEST(IslandShow, NoMascotWindow) {
  Island f;
  ASSERT_TRUE(f.app.window(kMascotLabel)->destroy());
  EXPECT_EQ(testing::error_of(mascot_show(f.app, Anchor::top, {})), kNoMascotWindow);
}

TEST(IslandShow, PoisonedStatesNameThemselves) {
  Island f;
  // The lock taken here is a temporary released at the end of the statement, so the show below can
  // take it again and meet the poison.
  f.state().panel.lock()->poison();
  const auto shows = f.state().shows.load(), folds = f.state().folds.load();
  EXPECT_EQ(testing::error_of(mascot_show(f.app, Anchor::top, {})), "the panel is poisoned");
  EXPECT_EQ(f.state().shows.load(), shows + 1) << "raised before the panel is read";
  EXPECT_EQ(f.state().folds.load(), folds + 1);

  // A fresh island, because the poisoned panel of the first could decide the error before the
  // placement is looked at.
  Island g;
  g.state().placed.lock()->poison();
  EXPECT_EQ(testing::error_of(mascot_show(g.app, Anchor::top, {})), "placement is poisoned");
  EXPECT_EQ(testing::error_of(mascot_placement(g.app)), "placement is poisoned");
  EXPECT_EQ(testing::error_of(panel_open(g.app, 0)), "placement is poisoned");
}

// Three timelines around the 360 ms between the leave event, which lets the page animate, and the
// hiding of the window: a plain hide, a show that overtakes the hide, and a second hide that
// restarts the wait.
TEST(IslandTuck, TheWindowGoesAfterTheLeaveUnlessANewerShowOrHideCame) {
  {
    Island f;
    f.show();
    ASSERT_TRUE(mascot_hide(f.app));
    EXPECT_EQ(f.events(), std::vector<std::string>{"mascot://leave null"});
    EXPECT_EQ(f.delays->started, std::vector<std::string>{"vl-mascot-tuck"});
    // The placement is gone as soon as the hide returns, while the window itself is still visible.
    EXPECT_EQ(*read_placement(f.app), std::nullopt);
    f.delays->advance(359ms);
    EXPECT_TRUE(f.window().visible);
    f.delays->advance(1ms);
    EXPECT_FALSE(f.window().visible);
  }
  {
    Island f;
    f.show();
    ASSERT_TRUE(mascot_hide(f.app));
    f.delays->advance(200ms);
    ASSERT_TRUE(mascot_show(f.app, Anchor::top, {}));
    // Runs well past 360 ms, so the overtaken hide would have acted by now if it still counted.
    f.delays->advance(1s);
    EXPECT_TRUE(f.window().visible);
    EXPECT_EQ(f.events(), (std::vector<std::string>{"mascot://leave null", kCentred}));
  }
  {
    Island f;
    f.show();
    ASSERT_TRUE(mascot_hide(f.app));
    f.delays->advance(100ms);
    ASSERT_TRUE(mascot_hide(f.app));
    // Now 360 ms after the first hide but 260 ms after the second. Only the latest hide may act,
    // at 100 + 360 = 460 ms, which the next advance reaches.
    f.delays->advance(260ms);
    EXPECT_TRUE(f.window().visible) << "360 ms after the first hide";
    f.delays->advance(100ms);
    EXPECT_FALSE(f.window().visible);
  }
}

// Where the window system shows windows itself, the island is shown there without activation and
// hidden there, and the shell's own show is left alone.
TEST(IslandTuck, WhereTheSystemShowsWindowsTheIslandIsShownAndHiddenThere) {
  Island f;
  f.ops->show_windows(true);
  f.show();
  EXPECT_TRUE(f.ops->window(f.handle)->shown);
  EXPECT_FALSE(f.window().visible);
  ASSERT_TRUE(mascot_hide(f.app));
  f.delays->advance(360ms);
  EXPECT_FALSE(f.ops->window(f.handle)->shown);

  // With this mode on, the show goes through the window operations, so their refusal surfaces as
  // an error of mascot_show.
  f.ops->fail("show");
  EXPECT_EQ(testing::error_of(mascot_show(f.app, Anchor::top, {})), "no mascot window");
}

TEST(IslandTuck, AThreadThatCannotStartLeavesTheWindowShown) {
  Island f;
  f.show();
  // The island is marked down before the waiting thread is started. When the start fails the
  // caller gets the system's text, and the window remains on screen although the placement already
  // reads as none.
  f.delays->fail_spawn = true;
  EXPECT_EQ(testing::error_of(mascot_hide(f.app)), "Resource temporarily unavailable");
  EXPECT_EQ(*read_placement(f.app), std::nullopt) << "marked down all the same";
  EXPECT_TRUE(f.window().visible);
}

// ---- slide

TEST(IslandSlide, OffsetsCountFromWhereTheDragBegan) {
  Island f;
  f.show();
  f.ops->clear_log();
  const char* kStill = R"({"x":368,"y":0})";  // the window moves with the pill
  EXPECT_EQ(*mascot_slide(f.app, 10, 0), kStill);
  EXPECT_EQ(f.outer().left, 602);
  EXPECT_EQ(*mascot_slide(f.app, 20, 0), kStill);
  EXPECT_EQ(f.outer().left, 612);
  EXPECT_EQ(*mascot_slide(f.app, 30, 5), kStill);
  EXPECT_EQ(f.outer(), (PixelRect{622, 5, 1358, 493}));
  EXPECT_EQ(count(f.ops->log(), "place"), 3u);
  // A drag leaves the size alone, so none of its placements may be a resize.
  EXPECT_TRUE(std::ranges::all_of(f.ops->log(), [](const std::string& e) { return !e.ends_with("resize"); }));

  // The pill's centre is held to 1920 - 54 = 1866 and the window to 1920 - 736 = 1184. Once the
  // window can go no further the pill travels inside it: 1866 - 1184 = 682.
  EXPECT_EQ(*mascot_slide(f.app, 2000, 0), R"({"x":682,"y":0})");
  EXPECT_EQ(f.outer().left, 1184);
  EXPECT_EQ(*mascot_slide_end(f.app), R"({"at":1,"down":0})");
  // A new drag starts from where the last one ended.
  EXPECT_EQ(*mascot_slide(f.app, -10, 0), R"({"x":672,"y":0})");
}

TEST(IslandSlide, NothingMovesForANotchOrADownIsland) {
  Island f;
  EXPECT_EQ(*mascot_slide(f.app, 10, 0), "null");
  EXPECT_EQ(testing::error_of(mascot_slide_end(f.app)), kNeverUp);
  f.show(Anchor::top, {Look::notch, {}, {}});
  EXPECT_EQ(*mascot_slide(f.app, 10, 0), "null");
  f.show();
  // A non-finite offset is answered like a slide that cannot happen and leaves the spot as it was,
  // which the final 0.5 confirms.
  EXPECT_EQ(*mascot_slide(f.app, std::numeric_limits<double>::infinity(), 0), "null");
  ASSERT_TRUE(mascot_hide(f.app));
  EXPECT_EQ(*mascot_slide(f.app, 10, 0), "null");
  EXPECT_EQ(*mascot_slide_end(f.app), R"({"at":0.5,"down":0})") << "the area stays cached after a hide";
}

TEST(IslandSlide, ANarrowAreaKeepsTheMiddle) {
  // At 100 wide the area is narrower than the pill's 108, leaving no horizontal range to divide
  // by. The fraction is then 0.5 and the 40 sideways is ignored, while down is still measured: 10
  // / (1000 - 48) = 0.0105.
  Island f({monitor(0, 0, 100, 1000)});
  f.show();
  EXPECT_EQ(*mascot_slide(f.app, 40, 10), R"({"x":368,"y":0})");
  EXPECT_EQ(*mascot_slide_end(f.app), R"({"at":0.5,"down":0.01050420168067227})");
}

// ---- panel

TEST(IslandPanel, NotchAnchorChangesAtOnce) {
  Island f;
  f.show(Anchor::notch);
  ASSERT_TRUE(panel_open(f.app, 1));
  // This panel kind is 556 wide and, until the page reports its height, as tall as its cap allows:
  // 48 for the tab plus 440.
  EXPECT_EQ(f.region(), (PixelRect{90, 0, 646, 488}));
  ASSERT_TRUE(panel_fit(f.app, 150, 1));
  // A fit replaces the cap with the page's body height under the tab: 48 + 150 = 198.
  EXPECT_EQ(f.region(), (PixelRect{90, 0, 646, 198}));
  ASSERT_TRUE(panel_close(f.app));
  EXPECT_EQ(f.region(), (PixelRect{314, 0, 422, 48}));
  // Under the notch anchor neither the shrink nor the close may start a waiting thread.
  EXPECT_TRUE(f.delays->started.empty());
  EXPECT_FALSE(f.state().watch.running()) << "closing disarms at once";
}

// A shrink waits 580 ms so that the page can animate inside the larger region. The fit at 0 ms
// would settle at 580 and the one at 300 ms at 880. Nothing happens at 579 or 879, and the last
// millisecond brings the bottom to 48 + 200 = 248.
TEST(IslandPanel, TopAnchorGrowsAtOnceAndShrinksAfterItsSettle) {
  Island f;
  f.show(Anchor::top);
  ASSERT_TRUE(panel_open(f.app, 0));
  ASSERT_TRUE(panel_fit(f.app, 300, 0));
  // The open reserves the cap, a bottom of 368. The first fit replaces that guess without a
  // settle, hence just two settle threads at the end.
  EXPECT_EQ(f.region()->bottom, 348) << "the first fit shrinks from the cap at once";
  ASSERT_TRUE(panel_fit(f.app, 100, 0));
  EXPECT_EQ(f.region()->bottom, 348);
  f.delays->advance(300ms);
  ASSERT_TRUE(panel_fit(f.app, 200, 0)) << "a fit inside the settle cancels it";
  f.delays->advance(279ms);
  EXPECT_EQ(f.region()->bottom, 348);
  f.delays->advance(300ms);
  EXPECT_EQ(f.region()->bottom, 348) << "the first settle came to nothing";
  f.delays->advance(1ms);
  EXPECT_EQ(f.region()->bottom, 248);
  EXPECT_EQ(f.delays->started, (std::vector<std::string>{"vl-mascot-settle", "vl-mascot-settle"}));
}

TEST(IslandPanel, TopAnchorCloseWaitsAndAnOpenInsideItKeepsThePanel) {
  Island f;
  f.show(Anchor::top);
  ASSERT_TRUE(panel_open(f.app, 0));
  ASSERT_TRUE(panel_close(f.app));
  EXPECT_TRUE(f.state().watch.running()) << "still shown while it closes";
  f.delays->advance(200ms);
  ASSERT_TRUE(panel_open(f.app, 0));
  f.delays->advance(1s);
  // The reopened panel is back at its cap, 48 + 320 = 368, and the close that was pending 800 ms
  // earlier did not fold it.
  EXPECT_EQ(f.region(), (PixelRect{150, 0, 586, 368}));

  ASSERT_TRUE(panel_close(f.app));
  f.delays->advance(300ms);
  EXPECT_EQ(f.region(), (PixelRect{314, 0, 422, 48}));
  EXPECT_FALSE(f.state().watch.running());
}

// What the page paints follows the panel it asked for, while the region may stay larger for the
// page's fold or shrink: the tab alone, then the tab over a card filling the fitted panel.
TEST(IslandPanel, WhatThePagePaintsFollowsThePanelItAskedFor) {
  using platform::RoundedRect;
  // The painted tab lies inside its region with 12 free on the left, right and bottom and 6 on
  // top: 314 + 12 = 326, 422 - 12 = 410 and 48 - 12 = 36.
  const RoundedRect tab{{326, 6, 410, 36}, 15};
  Island f;
  f.show(Anchor::top);
  const auto painted = [&] { return f.ops->window(f.handle)->painted; };
  EXPECT_EQ(painted(), (std::vector<RoundedRect>{tab}));
  ASSERT_TRUE(panel_open(f.app, 0));
  // The card keeps the same 12 from the panel's sides and bottom and starts 4 below the tab: 150 +
  // 12 = 162, 586 - 12 = 574, 368 - 12 = 356 and 36 + 4 = 40.
  EXPECT_EQ(painted(), (std::vector<RoundedRect>{tab, {{162, 40, 574, 356}, 16}})) << "the cap, until the page fits";
  ASSERT_TRUE(panel_fit(f.app, 300, 0));
  ASSERT_TRUE(panel_fit(f.app, 200, 0));
  EXPECT_EQ(f.region()->bottom, 348) << "the region shrinks after its settle";
  EXPECT_EQ(painted(), (std::vector<RoundedRect>{tab, {{162, 40, 574, 236}, 16}})) << "the card at once";
  f.ops->clear_log();
  ASSERT_TRUE(panel_close(f.app));
  EXPECT_EQ(painted(), (std::vector<RoundedRect>{tab})) << "a closing panel is no longer painted";
  EXPECT_EQ(f.region()->bottom, 348);
  EXPECT_EQ(count(f.ops->log(), "set_painted"), 1u);
  f.delays->advance(300ms);
  EXPECT_EQ(f.region(), (PixelRect{314, 0, 422, 48}));
  EXPECT_EQ(painted(), (std::vector<RoundedRect>{tab}));

  // Low in its drop range the panel's rectangle rises to stay in the window, and the tab with it.
  ASSERT_TRUE(mascot_show(f.app, Anchor::top, {Look::pill, 0.5, 1}));
  ASSERT_TRUE(panel_open(f.app, 0));
  ASSERT_TRUE(panel_fit(f.app, 200, 0));
  f.delays->advance(1s);
  // The panel is 248 tall, so its top rises to 488 - 248 = 240. The tab sits 6 below that at 246
  // and the card 40 below at 280. After the close the tab returns to 440 + 6 = 446.
  EXPECT_EQ(f.ops->window(f.handle)->painted,
            (std::vector<RoundedRect>{{{326, 246, 410, 276}, 15}, {{162, 280, 574, 476}, 16}}));
  ASSERT_TRUE(panel_close(f.app));
  f.delays->advance(1s);
  EXPECT_EQ(f.ops->window(f.handle)->painted, (std::vector<RoundedRect>{{{326, 446, 410, 476}, 15}}));
}

TEST(IslandPanel, TheLargerKindWins) {
  Island f;
  f.show(Anchor::top);
  ASSERT_TRUE(panel_open(f.app, 0));
  ASSERT_TRUE(panel_fit(f.app, 100, 0));
  ASSERT_TRUE(panel_fit(f.app, 100, 2));
  // Kind 2 is 736 wide against 436 for kind 0, so a fit naming it widens the region to the whole
  // window, with a bottom of 48 + 100 = 148.
  EXPECT_EQ(f.region(), (PixelRect{0, 0, 736, 148}));
  ASSERT_TRUE(panel_open(f.app, 0));
  EXPECT_EQ(f.region()->right - f.region()->left, 736) << "an open grows from what is shown";
}

TEST(IslandPanel, AFitWithNoPanelOpenChangesNothing) {
  Island f;
  f.show();
  const auto folds = f.state().folds.load();
  f.ops->clear_log();
  ASSERT_TRUE(panel_fit(f.app, 100, 0));
  // An unchanged counter shows that the fit was turned away before it could disturb a wait already
  // in progress.
  EXPECT_EQ(f.state().folds.load(), folds);
  EXPECT_TRUE(f.ops->log().empty());
}

TEST(IslandPanel, AShowOrAHideCancelsEverySettle) {
  for (bool hide : {false, true}) {
    Island f;
    f.show(Anchor::top);
    ASSERT_TRUE(panel_open(f.app, 0));
    ASSERT_TRUE(panel_fit(f.app, 300, 0));
    // This second, smaller fit is what leaves a settle pending for the show or hide to cancel.
    ASSERT_TRUE(panel_fit(f.app, 100, 0));
    hide ? (void)mascot_hide(f.app) : (void)mascot_show(f.app, Anchor::top, {});
    // Cleared after the show or hide, so that any placement or region counted below could come
    // only from a settle that was still alive.
    f.ops->clear_log();
    f.delays->advance(1s);
    EXPECT_EQ(count(f.ops->log(), "place"), 0u) << hide;
    EXPECT_EQ(count(f.ops->log(), "set_region"), 0u) << hide;
    EXPECT_FALSE(f.state().watch.running()) << hide;
    EXPECT_EQ(f.ops->watches_running(), 0u) << hide;
  }
}

TEST(IslandPanel, APanelCommandWhileTheIslandIsDownPlacesNothing) {
  Island f;
  // The command succeeds even though there is nothing to place. With the island down it touches no
  // window operation and arms no watch.
  ASSERT_TRUE(panel_open(f.app, 0));
  EXPECT_TRUE(f.ops->log().empty());
  EXPECT_FALSE(f.state().watch.running());
}

TEST(IslandPanel, SettleThreadFailure) {
  Island f;
  f.show(Anchor::top);
  ASSERT_TRUE(panel_open(f.app, 0));
  ASSERT_TRUE(panel_fit(f.app, 300, 0));
  f.delays->fail_spawn = true;
  auto fit = panel_fit(f.app, 100, 0);
  ASSERT_FALSE(fit);
  EXPECT_EQ(fit.error(), "Resource temporarily unavailable");
  // The error concerns only the later shrink. The larger region stays, so the panel is not cut
  // off.
  EXPECT_EQ(f.region()->bottom, 348) << "the new slots are kept";
  auto close = panel_close(f.app);
  ASSERT_FALSE(close);
  EXPECT_EQ(close.error(), "Resource temporarily unavailable");
}

// ---- outside clicks and hover

TEST(IslandOutside, PressesOutsideThePanelReachThePageOnce) {
  Island f;
  f.show(Anchor::notch);
  ASSERT_TRUE(panel_open(f.app, 0));
  ASSERT_TRUE(panel_fit(f.app, 200, 0));
  (void)f.events();
  ASSERT_EQ(f.ops->watches_running(), 1u);
  // The watched rectangle is the painted panel in screen coordinates: 592 + 162 = 754 to 592 + 574
  // = 1166 across, and 6 to 236 down. Right and bottom edges are exclusive, which is why 1165 and
  // 235 are inside while 1166 and 236 are reported.
  struct Row {
    Button button;
    platform::PixelPoint at;
    bool reported;
  };
  const Row rows[] = {
      {Button::left, {1165, 100}, false},  {Button::left, {754, 6}, false},   {Button::left, {800, 235}, false},
      {Button::left, {1166, 100}, true},   {Button::left, {753, 6}, true},    {Button::left, {800, 236}, true},
      {Button::left, {745, 100}, true},  // inside the region's margin, outside the panel
      {Button::right, {0, 900}, true},     {Button::middle, {0, 900}, true},  {Button::other, {0, 900}, false},
  };
  for (const auto& r : rows) {
    f.ops->press(r.button, r.at);
    auto got = f.events();
    EXPECT_EQ(got.size(), r.reported ? 1u : 0u) << r.at.x << "," << r.at.y;
    if (r.reported && !got.empty()) {
      EXPECT_EQ(got[0], "mascot://outside null");
    }
  }
  // Re-placing keeps the one watch; closing ends it.
  ASSERT_TRUE(panel_fit(f.app, 250, 0));
  // Counts installs since the start, so a watch that was torn down and installed again by the fit
  // would show as 2.
  EXPECT_EQ(f.ops->watches_installed(), 1u);
  ASSERT_TRUE(panel_close(f.app));
  EXPECT_EQ(f.ops->watches_running(), 0u);
  (void)f.events();
  f.ops->press(Button::left, {0, 900});
  EXPECT_TRUE(f.events().empty());
}

TEST(IslandOutside, APressWhileTheWatchIsBusyIsDropped) {
  Island f;
  f.show(Anchor::notch);
  ASSERT_TRUE(panel_open(f.app, 0));
  {
    // Held for this block alone. The press made meanwhile is discarded rather than queued, since
    // no event turns up after the lock is released, and the next press works normally.
    auto held = f.state().watch.hold_for_test();
    f.ops->press(Button::left, {0, 900});  // handled on the watch's thread while the lock is held here
  }
  EXPECT_TRUE(f.events().empty());
  f.ops->press(Button::left, {0, 900});
  EXPECT_EQ(f.events(), std::vector<std::string>{"mascot://outside null"});
}

// Arming a watch that counts as running does not install it again. The fit therefore cannot repair
// the refused install; it takes a close, which disarms at once under the notch anchor, and a new
// open.
TEST(IslandOutside, ARefusedWatchReportsNothingUntilARearm) {
  Island f;
  f.show(Anchor::notch);
  f.ops->fail("install");
  ASSERT_TRUE(panel_open(f.app, 0));
  EXPECT_TRUE(f.state().watch.running()) << "counted as running until the next disarm";
  f.ops->fail("install", false);
  ASSERT_TRUE(panel_fit(f.app, 100, 0));
  f.ops->press(Button::left, {0, 900});
  EXPECT_TRUE(f.events().empty());
  ASSERT_TRUE(panel_close(f.app));
  ASSERT_TRUE(panel_open(f.app, 0));
  (void)f.events();
  f.ops->press(Button::left, {0, 900});
  EXPECT_EQ(f.events(), std::vector<std::string>{"mascot://outside null"});

  Island g;
  g.show(Anchor::notch);
  g.ops->fail("press_watch");
  ASSERT_TRUE(panel_open(g.app, 0)) << "a watch that cannot be made is no error";
  EXPECT_FALSE(g.state().watch.running());
}

TEST(IslandOutside, ManyArmsFromManyThreadsStartOneWatch) {
  Island f;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while the threads run. The
    // differing rectangles make these distinct arms, yet only the first to get in may install.
    threads.emplace_back([&, i] { f.state().watch.arm(f.app, {0, 0, 10 + i, 10}); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(f.ops->watches_installed(), 1u);
  f.state().watch.disarm();
  EXPECT_EQ(f.ops->watches_running(), 0u);
}

TEST(IslandHover, OnlyAPointerOffTheIslandIsReported) {
  struct Row {
    const char* name;
    std::vector<shell::Monitor> monitors;
    platform::PixelPoint pointer;
    const char* fail;
    bool reported;
  };
  // Pointers are in screen pixels and the tab's region scales with the monitor. At 1.5 the window
  // starts at (2880 - 1104) / 2 = 888 and the tab's right edge is 422 * 1.5 = 633, exclusive, so
  // 632 is on the tab and 633 is off. An unknown pointer reports nothing.
  const Row rows[] = {
      {"on the tab", {monitor(0, 0, 1920, 1040)}, {960, 20}, nullptr, false},
      {"elsewhere", {monitor(0, 0, 1920, 1040)}, {960, 300}, nullptr, true},
      {"right edge of the tab", {monitor(0, 0, 1920, 1040)}, {592 + 422, 20}, nullptr, true},
      {"on the tab at 1.5", {monitor(0, 0, 2880, 1560, 1.5)}, {888 + 632, 71}, nullptr, false},
      {"off the tab at 1.5", {monitor(0, 0, 2880, 1560, 1.5)}, {888 + 633, 71}, nullptr, true},
      {"pointer unknown", {monitor(0, 0, 1920, 1040)}, {960, 300}, "pointer", false},
      // Judged against where the window was placed, which is known even when the server cannot say.
      {"window rectangle unreadable", {monitor(0, 0, 1920, 1040)}, {960, 300}, "outer_rect", true},
      {"window rectangle unreadable, on the tab", {monitor(0, 0, 1920, 1040)}, {960, 20}, "outer_rect", false},
  };
  for (const auto& r : rows) {
    Island f(r.monitors);
    // Pointer and failure are set before the show, because the hover event is decided while the
    // island is being placed.
    f.ops->move_pointer(r.pointer);
    if (r.fail) f.ops->fail(r.fail);
    ASSERT_TRUE(mascot_show(f.app, Anchor::top, {})) << r.name;
    auto got = f.events();
    EXPECT_EQ(std::ranges::count(got, "mascot://hover false"), r.reported ? 1 : 0) << r.name;
  }
}

// ---- argument forms

TEST(IslandArguments, SpotForms) {
  struct Row {
    const char* json;
    std::optional<Spot> want;
    const char* refusal;
  };
  // A spot may be null, an object or an array in field order. Trailing array elements and the
  // optional object fields may be left out, but look may not. An enum value is accepted as a
  // string or as an object with a null value.
  const Row rows[] = {
      {"null", Spot{}, nullptr},
      {R"({"look":"pill","at":0,"down":1})", Spot{Look::pill, 0, 1}, nullptr},
      {R"({"look":{"notch":null},"at":null})", Spot{Look::notch, {}, {}}, nullptr},
      {R"(["notch"])", Spot{Look::notch, {}, {}}, nullptr},
      {R"(["pill",0.25,null])", Spot{Look::pill, 0.25, {}}, nullptr},
      {R"({"at":0.5})", {}, "missing field `look`"},
      {"5", {}, "invalid type: integer `5`, expected struct Spot"},
      {R"("pill")", {}, "invalid type: string \"pill\", expected struct Spot"},
      {"[]", {}, "invalid length 0, expected struct Spot with 3 elements"},
      {R"(["pill",0,0,0])", {}, "invalid length 4, expected 3 elements in sequence"},
      {R"({"look":"bubble"})", {}, "unknown variant `bubble`, expected `notch` or `pill`"},
  };
  for (const auto& r : rows) {
    auto doc = json::read(r.json);
    ASSERT_TRUE(doc) << r.json;
    auto spot = read_spot(doc->root());
    // A row without a wanted spot must be refused, with exactly the text given.
    if (r.want) {
      ASSERT_TRUE(spot) << r.json << ": " << spot.error();
      EXPECT_EQ(*spot, *r.want) << r.json;
    } else {
      ASSERT_FALSE(spot) << r.json;
      EXPECT_EQ(spot.error(), r.refusal) << r.json;
    }
  }
}

}  // namespace
}  // namespace vl::mascot
