// The program's windows on a desktop as a student has it, under openbox, once drawn through a
// compositor (xcompmgr) and once on a bare X server, where nothing blends a window's transparent
// pixels with what lies below. During a lecture the main window comes back where the student left
// it, from the island's "Open" and from the freeze view's "Open app"; the island's window shows
// nothing of itself but what its page paints (no black where nothing blends its transparent
// pixels, no old card where its page has turned clear), so the main window's header stays seen and
// clickable, also once the tuck key has folded the panel; and no tooltip stays on the screen once the
// pointer or the window has gone.

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "vl/e2e/driver.hpp"
#include "vl/e2e/steps.hpp"

namespace vl::e2e {
namespace {

constexpr const char* kNameAnswer = "It is the eigenvalue λ: Av = λv.";

// Waits until the window is at `where` on the screen.
Result<> wait_at(Program& p, std::string_view window, const Rect& where, Millis limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto at = p.rect(window);
    if (at && *at == where) return {};
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected("the " + std::string(window) + " window is at " + (at ? to_string(*at) : at.error()) +
                             ", not " + to_string(where));
    }
    std::this_thread::sleep_for(100ms);
  }
}

// A picture of the whole screen among the test's pictures.
Result<> save_screen(Desktop& desk, const std::string& name) {
  auto picture = desk.picture();
  if (!picture) return std::unexpected(picture.error());
  return picture->save(desk.shot_path(name));
}

// Waits until `count` tooltips are on the screen.
Result<> wait_tooltips(Desktop& desk, int count, Millis limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto shown = desk.tooltips_shown();
    if (!shown) return std::unexpected(shown.error());
    if (*shown == count) return {};
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(std::to_string(*shown) + " tooltips on the screen, not " + std::to_string(count));
    }
    std::this_thread::sleep_for(100ms);
  }
}

// The pixels the screen must show where it shows the island's page: the light ones away from a
// black one, which the cards are made of. The page's picture is blended over black: its
// transparent pixels come out black, and a shadow or a soft edge dark, where the screen shows them
// over what lies below.
struct Painted {
  std::vector<std::pair<int, int>> at;  // (x, y) in the page
  std::vector<std::uint32_t> want;
};
Painted painted_pixels(const ScreenPicture& page) {
  Painted out;
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      const std::uint32_t want = page.at(x, y);
      int light = 0;
      for (int shift : {0, 8, 16}) light = std::max(light, int((want >> shift) & 0xff));
      if (light < 96) continue;
      bool edge = false;
      for (int dy = -1; dy <= 1 && !edge; ++dy) {
        for (int dx = -1; dx <= 1 && !edge; ++dx) {
          const int nx = x + dx, ny = y + dy;
          edge = nx < 0 || ny < 0 || nx >= page.width || ny >= page.height || page.at(nx, ny) == 0;
        }
      }
      if (edge) continue;
      out.at.emplace_back(x, y);
      out.want.push_back(want);
    }
  }
  return out;
}

// Waits until the screen shows what the island's page paints now, keeps the page's picture as
// `page_shot` and answers the screen's picture that showed it. The page is pictured once and the
// screen read against it for up to 3 s (on a busy machine the screen follows the page by up to
// 2 s), then the page again, as words arriving change it. Words arriving between the page's
// picture and the screen's leave a few pixels apart.
Result<ScreenPicture> wait_painted(Program& p, Desktop& desk, const std::string& page_shot, Millis limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto page_png = desk.shot_path(page_shot);
  for (;;) {
    auto island = p.rect(kMascot);
    if (!island) return std::unexpected(island.error());
    if (auto r = p.screenshot(kMascot, page_png); !r) return std::unexpected(r.error());
    auto page = ScreenPicture::load(page_png);
    if (!page) return std::unexpected(page.error());
    const Painted painted = painted_pixels(*page);
    long apart = 0, looked = 0;
    for (const auto until = std::chrono::steady_clock::now() + 3s;;) {
      auto screen = desk.picture();
      if (!screen) return std::unexpected(screen.error());
      apart = looked = 0;
      for (std::size_t i = 0; i < painted.at.size(); ++i) {
        const int x = island->x + painted.at[i].first, y = island->y + painted.at[i].second;
        if (x < 0 || y < 0 || x >= screen->width || y >= screen->height) continue;
        const std::uint32_t want = painted.want[i], got = screen->at(x, y);
        int off = 0;
        for (int shift : {0, 8, 16}) off = std::max(off, std::abs(int((want >> shift) & 0xff) - int((got >> shift) & 0xff)));
        ++looked;
        apart += off > 24 ? 1 : 0;
      }
      if (looked > 0 && apart * 50 < looked) return std::move(*screen);
      const auto now = std::chrono::steady_clock::now();
      if (now >= until || now >= deadline) break;
      std::this_thread::sleep_for(100ms);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected("the screen does not show the island's page: " + std::to_string(apart) + " of its " +
                             std::to_string(looked) + " painted pixels differ");
    }
  }
}

// Which pixels of the island's page lie within `reach` of a pixel it paints (its picture, blended
// over black, not black there): a card's soft shadow is black blended over black, so on the page's
// picture it cannot be told from what the page leaves clear.
std::vector<bool> near_painted(const ScreenPicture& page, int reach) {
  const int w = page.width, h = page.height;
  const auto spread = [reach](const std::vector<int>& in, int n, int stride, int lines, int step) {
    std::vector<int> out(in.size(), 0);
    for (int line = 0; line < lines; ++line) {
      int last = -(1 << 20);
      std::vector<int> before(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        if (in[static_cast<std::size_t>(line * step + i * stride)]) last = i;
        before[static_cast<std::size_t>(i)] = last;
      }
      int next = 1 << 20;
      for (int i = n - 1; i >= 0; --i) {
        const std::size_t at = static_cast<std::size_t>(line * step + i * stride);
        if (in[at]) next = i;
        out[at] = (i - before[static_cast<std::size_t>(i)] <= reach || next - i <= reach) ? 1 : 0;
      }
    }
    return out;
  };
  std::vector<int> painted(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) painted[static_cast<std::size_t>(y) * w + x] = page.at(x, y) != 0 ? 1 : 0;
  }
  const std::vector<int> rows = spread(painted, w, 1, h, w);
  const std::vector<int> both = spread(rows, h, w, w, 1);
  return std::vector<bool>(both.begin(), both.end());
}

// How much of the main window the island's window hides: pixels over the main window, well away
// from what the island's page paints, that the screen shows otherwise than the main window's own
// picture of its page. Without a compositor the island's transparent pixels show black wherever its
// window's shape lets it draw; a window drawn over what it held keeps an old card where its page
// has turned clear. The screen is read before and after the main window's picture, and a pixel
// counts only where both reads differ from it, so words arriving in between count for nothing.
// Answers the share of such pixels (0 to 1), how many, and how many were looked at.
struct Covered {
  double share = 0;
  long hidden = 0;
  long looked = 0;
};
Result<Covered> island_cover(Program& p, Desktop& desk, const std::string& shot) {
  auto island = p.rect(kMascot);
  auto main = p.rect(kMain);
  if (!island || !main) return std::unexpected(!island ? island.error() : main.error());
  const auto island_png = desk.shot_path(shot + "-island-page");
  if (auto r = p.screenshot(kMascot, island_png); !r) return std::unexpected(r.error());
  auto before = desk.picture();
  const auto page_png = desk.shot_path(shot + "-main-page");
  if (auto r = p.screenshot(kMain, page_png); !r) return std::unexpected(r.error());
  auto after = desk.picture();
  auto page = ScreenPicture::load(page_png);
  auto drawn = ScreenPicture::load(island_png);
  if (!page || !drawn || !before || !after) {
    return std::unexpected(!page ? page.error() : !drawn ? drawn.error() : !before ? before.error() : after.error());
  }
  if (auto r = after->save(desk.shot_path(shot)); !r) return std::unexpected(r.error());
  const std::vector<bool> near = near_painted(*drawn, 32);
  const auto differs = [](std::uint32_t a, std::uint32_t b) {
    int off = 0;
    for (int shift : {0, 8, 16}) off = std::max(off, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    return off > 24;
  };
  Covered out;
  for (int y = island->y; y < island->y + island->height; ++y) {
    for (int x = island->x; x < island->x + island->width; ++x) {
      if (!main->contains(x, y) || x < 0 || y < 0 || x >= after->width || y >= after->height) continue;
      const int px = x - main->x, py = y - main->y, ix = x - island->x, iy = y - island->y;
      if (px >= page->width || py >= page->height || ix >= drawn->width || iy >= drawn->height) continue;
      if (near[static_cast<std::size_t>(iy) * drawn->width + ix]) continue;
      ++out.looked;
      const std::uint32_t want = page->at(px, py);
      out.hidden += differs(before->at(x, y), want) && differs(after->at(x, y), want) ? 1 : 0;
    }
  }
  out.share = out.looked ? double(out.hidden) / double(out.looked) : 0;
  return out;
}

// Openbox on Xvfb, with or without a compositor, with the stand-in playing the quick lecture, and
// the program signed in.
Result<> start_lab(LectureDesktop& lab, bool compositor) {
  return start_lecture_desktop(lab, {.window_manager = true, .compositor = compositor, .stand_in_environment = {"VL_STAND_IN_LECTURE=quick"}},
                               Student{"ada@school.test", "Ada"});
}

class Windows : public ::testing::TestWithParam<bool> {};

TEST_P(Windows, MainWindowComesBackWhereLeftAndTheIslandBlacksNothingOut) {
  const bool compositor = GetParam();
  LectureDesktop lab;
  Result<> r;
  ASSERT_TRUE(r = start_lab(lab, compositor)) << r.error();
  Desktop& desk = lab.desk();
  Program& p = lab.program();
  const std::string mode = compositor ? "composited-" : "bare-";

  // The student moves the main window so that its header lies under the island's window (which
  // spans 736 × 488 at the top of the screen's middle), away from where the program put it.
  auto placed = p.rect(kMain);
  ASSERT_TRUE(placed) << placed.error();
  ASSERT_TRUE(r = p.drag_title(kMain, -130, 60)) << r.error();
  const Rect left{placed->x - 130, placed->y + 60, placed->width, placed->height};
  ASSERT_TRUE(r = wait_at(p, kMain, left)) << r.error();

  // A lecture: the main window goes and the island comes; the name card pops its panel open.
  ASSERT_TRUE(r = start_recording(p, "Linear Algebra")) << r.error();
  ASSERT_TRUE(r = p.wait_shown(kMascot)) << r.error();
  ASSERT_TRUE(r = p.wait_shown(kMain, false)) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMascot, Text{kNameAnswer}, 60s)) << r.error();
  auto card = wait_painted(p, desk, mode + "1-card-island-page");
  ASSERT_TRUE(card) << card.error();
  ASSERT_TRUE(r = card->save(desk.shot_path(mode + "1-card"))) << r.error();

  // "Open" brings the main window back where it was left. The island stays up beside it for the
  // rest of the lecture, its card still open, and its window hides nothing of the main window.
  ASSERT_TRUE(r = p.click(kMascot, Role{"button", "Open"})) << r.error();
  ASSERT_TRUE(r = p.wait_shown(kMain)) << r.error();
  EXPECT_TRUE(r = wait_at(p, kMain, left)) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"button", "Stop"})) << r.error();
  std::this_thread::sleep_for(1s);  // the main window's entrance is over
  ASSERT_TRUE(r = p.wait_for(kMascot, Text{kNameAnswer}, 1s)) << r.error();
  auto cover = island_cover(p, desk, mode + "2-main-back");
  ASSERT_TRUE(cover) << cover.error();
  EXPECT_GT(cover->looked, 20000) << "the main window lies under the island's window";
  EXPECT_LT(cover->share, 0.001) << cover->hidden << " pixels of the main window hidden by the island's window";
  // The tuck key folds the panel, dismissing the card it showed, and leaves the pill; nothing is
  // hidden where the panel was.
  ASSERT_TRUE(r = p.point_at(5, 990)) << r.error();  // off the island, which hovering would open again
  ASSERT_TRUE(r = p.press("ctrl+shift+h", kMascot)) << r.error();
  ASSERT_TRUE(r = p.wait_gone(kMascot, Text{kNameAnswer})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMascot, Role{"button", "Open the lecture panel, recording"})) << r.error();
  std::this_thread::sleep_for(1s);  // the region follows the fold
  cover = island_cover(p, desk, mode + "3-tucked");
  ASSERT_TRUE(cover) << cover.error();
  EXPECT_LT(cover->share, 0.001) << cover->hidden << " pixels of the main window hidden after the tuck key";
  ASSERT_TRUE(r = p.wait_shown(kMascot)) << r.error();
  // A tooltip goes with what it named: Stop's, once the button leaves the page under the resting
  // pointer (as when the view it belongs to is replaced). It is put back after.
  ASSERT_TRUE(r = p.hover(kMain, Role{"button", "Stop"})) << r.error();
  ASSERT_TRUE(r = wait_tooltips(desk, 1)) << r.error();
  ASSERT_TRUE(p.eval(kMain, "{ const b = document.querySelector('[title=\"Stop recording\"]');"
                            " window.__vlStop = [b, b.parentNode, b.nextSibling]; b.remove(); }"));
  EXPECT_TRUE(r = wait_tooltips(desk, 0)) << r.error();
  ASSERT_TRUE(p.eval(kMain, "{ const [b, parent, next] = window.__vlStop; parent.insertBefore(b, next); } 0"));
  // The header's Stop is seen, so it takes the click.
  // Stop ends the lecture: the island slides away and its window hides.
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Stop"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"tablist", "This lecture"}, 60s)) << r.error();
  ASSERT_TRUE(r = p.wait_shown(kMascot, false)) << r.error();
  ASSERT_TRUE(r = save_screen(desk, mode + "4-island-gone")) << r.error();

  // The freeze view for the name, and "Open app" from it.
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Home"})) << r.error();
  ASSERT_TRUE(r = p.press("ctrl+comma")) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Your name"})) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"radio", "Freeze screen"})) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Close"})) << r.error();
  ASSERT_TRUE(r = wait_at(p, kMain, left)) << r.error();
  ASSERT_TRUE(r = start_recording(p, "Linear Algebra")) << r.error();
  ASSERT_TRUE(r = p.wait_shown(kMain, false)) << r.error();
  ASSERT_TRUE(r = p.wait_shown(kFreeze, true, 60s)) << r.error();
  ASSERT_TRUE(r = p.wait_for(kFreeze, Text{kNameAnswer})) << r.error();
  ASSERT_TRUE(r = save_screen(desk, mode + "5-freeze")) << r.error();
  ASSERT_TRUE(r = p.click(kFreeze, Role{"button", "Open app", false})) << r.error();
  ASSERT_TRUE(r = p.wait_shown(kMain)) << r.error();
  EXPECT_TRUE(r = wait_at(p, kMain, left)) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"button", "Stop"})) << r.error();
  std::this_thread::sleep_for(1s);
  cover = island_cover(p, desk, mode + "6-main-back-from-freeze");
  ASSERT_TRUE(cover) << cover.error();
  EXPECT_LT(cover->share, 0.001) << cover->hidden << " pixels of the main window hidden by the island's window";
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Stop"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"tablist", "This lecture"}, 60s)) << r.error();

  auto quit = p.quit();
  ASSERT_TRUE(quit) << quit.error();
  EXPECT_EQ(*quit, 0) << p.log();
}

// The island as the student meets it during a lecture, in pictures of the whole screen: the name
// card's panel small and big, the pill, a catch-up, a suggestion, the wide discussion view, and the
// main window back.
TEST_P(Windows, IslandThroughALecture) {
  const bool compositor = GetParam();
  LectureDesktop lab;
  Result<> r;
  ASSERT_TRUE(r = start_lab(lab, compositor)) << r.error();
  Desktop& desk = lab.desk();
  Program& p = lab.program();
  const std::string mode = compositor ? "composited-island-" : "bare-island-";
  const auto shot = [&](const std::string& name) {
    auto painted = wait_painted(p, desk, mode + name + "-page");
    ASSERT_TRUE(painted) << name << ": " << painted.error();
    auto saved = painted->save(desk.shot_path(mode + name));
    ASSERT_TRUE(saved) << saved.error();
  };

  ASSERT_TRUE(r = start_recording(p, "Linear Algebra")) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMascot, Text{kNameAnswer}, 60s)) << r.error();
  shot("1-card-small");
  ASSERT_TRUE(r = p.click(kMascot, Role{"button", "Bigger: see all of it"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMascot, Role{"button", "Smaller"})) << r.error();
  shot("2-card-big");
  ASSERT_TRUE(r = p.click(kMascot, Role{"button", "Dismiss the card"})) << r.error();
  ASSERT_TRUE(r = p.wait_gone(kMascot, Text{kNameAnswer})) << r.error();
  ASSERT_TRUE(r = p.point_at(5, 900)) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMascot, Role{"button", "Open the lecture panel, recording"})) << r.error();
  std::this_thread::sleep_for(800ms);
  shot("3-pill");
  // Asks a live tool from the open panel until its answer shows (a request the panel folds away
  // from is asked again).
  const auto ask = [&](const char* button, const char* dismiss) -> Result<> {
    Result<> shown;
    for (int i = 0; i < 3; ++i) {
      if (auto opened = open_lecture_panel(p); !opened) return opened;
      if (auto clicked = p.click(kMascot, Role{"button", button}); !clicked) return clicked;
      if ((shown = p.wait_for(kMascot, Role{"button", dismiss}, 20s))) break;
    }
    return shown;
  };
  ASSERT_TRUE(r = ask("Catch me up", "Dismiss Catch me up")) << r.error();
  shot("4-catch-up");
  ASSERT_TRUE(r = p.click(kMascot, Role{"button", "Dismiss Catch me up"})) << r.error();
  ASSERT_TRUE(r = ask("Ask", "Dismiss the questions")) << r.error();
  shot("5-suggestion");
  ASSERT_TRUE(r = p.click(kMascot, Role{"button", "Dismiss the questions"})) << r.error();
  // A discussion, offered by the figure, and its wide view.
  ASSERT_TRUE(r = open_lecture_panel(p)) << r.error();
  ASSERT_TRUE(r = p.click(kMascot, Role{"img", "Velmora is listening to the lecture"})) << r.error();
  ASSERT_TRUE(r = p.click(kMascot, Role{"button", "Make it a discussion"})) << r.error();
  ASSERT_TRUE(r = p.click(kMascot, Role{"button", "Open wide: answers and points", false})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMascot, Role{"button", "Back to small"})) << r.error();
  std::this_thread::sleep_for(800ms);
  shot("6-wide");
  // A point opened shows its line to say under it.
  ASSERT_TRUE(r = p.click(kMascot, Role{"button", "Rotations keep no direction", false})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMascot, Text{"so it has no real eigenvector"})) << r.error();
  shot("6-wide-point");
  ASSERT_TRUE(r = p.click(kMascot, Role{"button", "Back to small"})) << r.error();
  ASSERT_TRUE(r = p.click(kMascot, Role{"button", "Open"})) << r.error();
  ASSERT_TRUE(r = p.wait_shown(kMain)) << r.error();
  // The pointer leaves the island, whose panel folds: left on "Open", it brings up the button's
  // tooltip over the panel. The folded island leaves all the more of the main window to be seen.
  ASSERT_TRUE(r = p.point_at(5, 990)) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMascot, Role{"button", "Open the lecture panel, recording"})) << r.error();
  ASSERT_TRUE(r = wait_tooltips(desk, 0)) << r.error();
  std::this_thread::sleep_for(1s);
  shot("7-main-back");
  // The wide view gone, its window hides nothing of the main window below.
  auto cover = island_cover(p, desk, mode + "7-main-back-cover");
  ASSERT_TRUE(cover) << cover.error();
  EXPECT_LT(cover->share, 0.001) << cover->hidden << " pixels of the main window hidden by the island's window";
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Stop"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"tablist", "This lecture"}, 60s)) << r.error();
  auto quit = p.quit();
  ASSERT_TRUE(quit) << quit.error();
}


INSTANTIATE_TEST_SUITE_P(Desktops, Windows, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& desktop) { return desktop.param ? "Composited" : "Bare"; });

}  // namespace
}  // namespace vl::e2e
