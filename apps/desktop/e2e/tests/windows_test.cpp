// The program's windows on a desktop as a student has it, under openbox, once drawn through a
// compositor (xcompmgr) and once on a bare X server, where nothing blends a window's transparent
// pixels with what lies below. During a lecture the main window comes back where the student left
// it, from the island's "Open" and from the freeze view's "Open app"; the island's window shows
// nothing of itself but what its page paints (no black where nothing blends its transparent
// pixels, no old card where its page has turned clear), so the main window's header stays seen and
// clickable, also once the tuck key has folded the panel; and no tooltip stays on the screen once the
// pointer or the window has gone.
//
// The tests of a desktop share one desktop and one signed-in program, in the order written, each
// starting from the home screen: a start and a sign-in under the sanitizers take a minute or more
// on a busy machine. A test that fails leaves the next one a fresh start.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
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

// The pictures a test keeps, each written to its PNG file on a thread of its own while the test goes
// on: under the sanitizers, on a busy machine, a picture of the screen took 3 to 8 s to write, which
// the card's 45 s on the screen cannot spare.
class Pictures {
 public:
  void keep(ScreenPicture picture, std::filesystem::path png) {
    writes_.push_back(std::async(std::launch::async, [picture = std::move(picture), png = std::move(png)] { return picture.save(png); }));
  }
  // Waits for every picture kept so far; the first failure.
  Result<> written() {
    Result<> out;
    for (auto& write : writes_) {
      if (auto r = write.get(); !r && out) out = std::move(r);
    }
    writes_.clear();
    return out;
  }

 private:
  std::vector<std::future<Result<>>> writes_;
};

// Keeps a picture of the whole screen as it is now.
Result<> keep_screen(Desktop& desk, Pictures& pictures, const std::string& name) {
  auto picture = desk.picture();
  if (!picture) return std::unexpected(picture.error());
  pictures.keep(std::move(*picture), desk.shot_path(name));
  return {};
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

// Waits until the screen shows the freeze view's card where its page lays it out (its page holds the
// card a while before the window's first frames reach the screen), and answers that picture. The
// card is white, nearly opaque, over the frosted overlay: most of its pixels are light on the screen
// whatever lies below, and none of them are before the view is painted.
Result<ScreenPicture> wait_card_on_screen(Program& p, Desktop& desk, Millis limit = 20s) {
  auto window = p.rect(kFreeze);
  if (!window) return std::unexpected(window.error());
  auto box = p.eval(kFreeze, "(() => { const r = document.querySelector('[role=alertdialog] section').getBoundingClientRect();"
                             " return [r.left, r.top, r.right, r.bottom].map(Math.round); })()");
  if (!box) return std::unexpected(box.error());
  Rect card;
  int right = 0, bottom = 0;
  if (std::sscanf(box->c_str(), "[%d,%d,%d,%d]", &card.x, &card.y, &right, &bottom) != 4) {
    return std::unexpected("the freeze view's card: " + *box);
  }
  // Inside its rounded corners.
  constexpr int kInset = 16;
  card = Rect{window->x + card.x + kInset, window->y + card.y + kInset, right - card.x - 2 * kInset, bottom - card.y - 2 * kInset};
  if (card.width <= 0 || card.height <= 0) return std::unexpected("the freeze view's card is " + to_string(card));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (double share = 0;;) {
    auto screen = desk.picture();
    if (!screen) return std::unexpected(screen.error());
    long light = 0, looked = 0;
    for (int y = std::max(card.y, 0); y < std::min(card.y + card.height, screen->height); ++y) {
      const std::uint32_t* row = screen->pixels.data() + static_cast<std::size_t>(y) * screen->width;
      for (int x = std::max(card.x, 0); x < std::min(card.x + card.width, screen->width); ++x) {
        const std::uint32_t v = row[x];
        light += ((v >> 16) & 0xff) >= 230 && ((v >> 8) & 0xff) >= 230 && (v & 0xff) >= 230 ? 1 : 0;
        ++looked;
      }
    }
    share = looked ? double(light) / double(looked) : 0;
    if (share >= 0.6) return std::move(*screen);
    if (std::chrono::steady_clock::now() >= deadline) {
      const bool gone = !p.wait_shown(kFreeze, true, 0ms);
      return std::unexpected("the screen does not show the freeze view's card at " + to_string(card) + ": " +
                             std::to_string(int(share * 100)) + "% of it light" + (gone ? ", and the freeze window is gone" : ""));
    }
    std::this_thread::sleep_for(100ms);
  }
}

// Where the freeze view stands, for a failure's text: its window gone, or its overlay coming in or
// melting away, and how long the lecture has run (its card hides at about 50 s).
std::string freeze_state(Program& p, std::chrono::steady_clock::time_point lecture) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - lecture).count();
  std::string out = std::to_string(s) + " s into the lecture, ";
  if (!p.wait_shown(kFreeze, true, 0ms)) return out + "the freeze window gone";
  auto overlay = p.eval(kFreeze, "document.querySelector('[role=alertdialog]')?.className.match(/vl-frost-\\w+/)?.[0] ?? 'no view'");
  return out + "the freeze view " + (overlay ? *overlay : overlay.error());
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
// Answers the share of such pixels (0 to 1), how many, how many were looked at, and the second read.
// A share above kHiddenAtMost is a window hiding what lies under it.
constexpr double kHiddenAtMost = 0.001;
struct Covered {
  double share = 0;
  long hidden = 0;
  long looked = 0;
  ScreenPicture screen;
};
Result<Covered> measure_cover(Program& p, Desktop& desk, const std::string& shot) {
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
  out.screen = std::move(*after);
  return out;
}

// The least the island's window hides of the main window in up to three measures, the second read
// of that one kept as the picture `shot`. A window that hides the main window does so at every
// measure; the live transcript's words can change twice between the two reads of one (the quick
// lecture's words come every second or two, a measure under load takes 3 to 5 s), and then the
// words that changed count, 925 pixels of a line in one run.
Result<Covered> island_cover(Program& p, Desktop& desk, Pictures& pictures, const std::string& shot) {
  Result<Covered> least = std::unexpected(std::string("not measured"));
  for (int i = 0; i < 3 && (!least || least->share >= kHiddenAtMost); ++i) {
    auto cover = measure_cover(p, desk, shot);
    if (!cover) return cover;
    if (!least || cover->hidden < least->hidden) least = std::move(cover);
  }
  pictures.keep(std::move(least->screen), desk.shot_path(shot));
  return least;
}

// Openbox on Xvfb, with or without a compositor, with the stand-in playing the quick lecture, and
// the program signed in.
Result<> start_lab(LectureDesktop& lab, bool compositor) {
  return start_lecture_desktop(lab, {.window_manager = true, .compositor = compositor, .stand_in_environment = {"VL_STAND_IN_LECTURE=quick"}},
                               Student{"ada@school.test", "Ada"});
}

struct Bare {
  static constexpr bool kCompositor = false;
};
struct Composited {
  static constexpr bool kCompositor = true;
};

template <class Desktop_>
class Windows : public ::testing::Test {
 protected:
  static constexpr bool kCompositor = Desktop_::kCompositor;

  void SetUp() override {
    if (lab_) {
      // The last test left the program after a lecture: its review, or the main window at home.
      if (!program().wait_for(kMain, Role{"button", "Linear Algebra", false}, 2s)) {
        Result<> r;
        ASSERT_TRUE(r = program().click(kMain, Role{"button", "Home"})) << r.error();
        ASSERT_TRUE(r = program().wait_for(kMain, Role{"button", "Linear Algebra", false})) << r.error();
      }
      return;
    }
    lab_ = std::make_unique<LectureDesktop>();
    if (auto r = start_lab(*lab_, kCompositor); !r) {
      lab_.reset();
      FAIL() << r.error();
    }
  }
  void TearDown() override {
    if (auto r = pictures_.written(); !r) ADD_FAILURE() << "a picture: " << r.error();
    if (HasFailure()) lab_.reset();
  }
  static void TearDownTestSuite() { lab_.reset(); }

  Desktop& desk() { return lab_->desk(); }
  Program& program() { return lab_->program(); }
  Pictures& pictures() { return pictures_; }
  // Ends the program as the student does, and the shared desktop with it.
  void quit() {
    if (auto r = pictures_.written(); !r) ADD_FAILURE() << "a picture: " << r.error();
    auto status = program().quit();
    const std::string log = program().log();
    lab_.reset();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 0) << log;
  }

 private:
  static inline std::unique_ptr<LectureDesktop> lab_;
  Pictures pictures_;
};

struct DesktopName {
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, Composited> ? "Composited" : "Bare";
  }
};
using Desktops = ::testing::Types<Bare, Composited>;
TYPED_TEST_SUITE(Windows, Desktops, DesktopName);

// The island as the student meets it during a lecture, in pictures of the whole screen: the name
// card's panel small and big, the pill, a catch-up, a suggestion, the wide discussion view, and the
// main window back.
TYPED_TEST(Windows, IslandThroughALecture) {
  Desktop& desk = this->desk();
  Program& p = this->program();
  Pictures& pictures = this->pictures();
  Result<> r;
  const std::string mode = this->kCompositor ? "composited-island-" : "bare-island-";
  const auto shot = [&](const std::string& name) {
    auto painted = wait_painted(p, desk, mode + name + "-page");
    ASSERT_TRUE(painted) << name << ": " << painted.error();
    pictures.keep(std::move(*painted), desk.shot_path(mode + name));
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
  auto cover = island_cover(p, desk, pictures, mode + "7-main-back-cover");
  ASSERT_TRUE(cover) << cover.error();
  EXPECT_LT(cover->share, kHiddenAtMost) << cover->hidden << " pixels of the main window hidden by the island's window";
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Stop"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"tablist", "This lecture"}, 60s)) << r.error();
}

// During a lecture the main window comes back where the student left it, and the island's window
// hides nothing of it; the tuck key leaves the pill; the freeze view's "Open app".
TYPED_TEST(Windows, MainWindowComesBackWhereLeftAndTheIslandBlacksNothingOut) {
  Desktop& desk = this->desk();
  Program& p = this->program();
  Pictures& pictures = this->pictures();
  Result<> r;
  const std::string mode = this->kCompositor ? "composited-" : "bare-";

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
  pictures.keep(std::move(*card), desk.shot_path(mode + "1-card"));

  // "Open" brings the main window back where it was left. The island stays up beside it for the
  // rest of the lecture, its card still open, and its window hides nothing of the main window.
  ASSERT_TRUE(r = p.click(kMascot, Role{"button", "Open"})) << r.error();
  ASSERT_TRUE(r = p.wait_shown(kMain)) << r.error();
  EXPECT_TRUE(r = wait_at(p, kMain, left)) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"button", "Stop"})) << r.error();
  std::this_thread::sleep_for(1s);  // the main window's entrance is over
  ASSERT_TRUE(r = p.wait_for(kMascot, Text{kNameAnswer}, 1s)) << r.error();
  auto cover = island_cover(p, desk, pictures, mode + "2-main-back");
  ASSERT_TRUE(cover) << cover.error();
  EXPECT_GT(cover->looked, 20000) << "the main window lies under the island's window";
  EXPECT_LT(cover->share, kHiddenAtMost) << cover->hidden << " pixels of the main window hidden by the island's window";
  // The tuck key folds the panel, dismissing the card it showed, and leaves the pill; nothing is
  // hidden where the panel was.
  ASSERT_TRUE(r = p.point_at(5, 990)) << r.error();  // off the island, which hovering would open again
  ASSERT_TRUE(r = p.press("ctrl+shift+h", kMascot)) << r.error();
  ASSERT_TRUE(r = p.wait_gone(kMascot, Text{kNameAnswer})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMascot, Role{"button", "Open the lecture panel, recording"})) << r.error();
  std::this_thread::sleep_for(1s);  // the region follows the fold
  cover = island_cover(p, desk, pictures, mode + "3-tucked");
  ASSERT_TRUE(cover) << cover.error();
  EXPECT_LT(cover->share, kHiddenAtMost) << cover->hidden << " pixels of the main window hidden after the tuck key";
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
  ASSERT_TRUE(r = keep_screen(desk, pictures, mode + "4-island-gone")) << r.error();

  // The freeze view for the name, and "Open app" from it.
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Home"})) << r.error();
  ASSERT_TRUE(r = p.press("ctrl+comma")) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Your name"})) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"radio", "Freeze screen"})) << r.error();
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Close"})) << r.error();
  ASSERT_TRUE(r = wait_at(p, kMain, left)) << r.error();
  ASSERT_TRUE(r = start_recording(p, "Linear Algebra")) << r.error();
  const auto lecture = std::chrono::steady_clock::now();
  ASSERT_TRUE(r = p.wait_shown(kMain, false)) << r.error();
  ASSERT_TRUE(r = p.wait_shown(kFreeze, true, 60s)) << r.error();
  ASSERT_TRUE(r = p.wait_for(kFreeze, Text{kNameAnswer})) << r.error();
  // The card hides 45 s after it came, and the freeze window with it: "Open app" is pressed as soon
  // as the screen shows the view.
  auto frozen = wait_card_on_screen(p, desk);
  ASSERT_TRUE(frozen) << frozen.error() << "; " << freeze_state(p, lecture);
  ASSERT_TRUE(r = p.click(kFreeze, Role{"button", "Open app", false})) << r.error() << "; " << freeze_state(p, lecture);
  const std::string clicked = freeze_state(p, lecture);
  pictures.keep(std::move(*frozen), desk.shot_path(mode + "5-freeze"));
  ASSERT_TRUE(r = p.wait_shown(kMain)) << r.error() << "; after the click " << clicked << "; now " << freeze_state(p, lecture)
                                       << "; the program's log:\n" << p.log();
  EXPECT_TRUE(r = wait_at(p, kMain, left)) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"button", "Stop"})) << r.error();
  std::this_thread::sleep_for(1s);
  cover = island_cover(p, desk, pictures, mode + "6-main-back-from-freeze");
  ASSERT_TRUE(cover) << cover.error();
  EXPECT_LT(cover->share, kHiddenAtMost) << cover->hidden << " pixels of the main window hidden by the island's window";
  ASSERT_TRUE(r = p.click(kMain, Role{"button", "Stop"})) << r.error();
  ASSERT_TRUE(r = p.wait_for(kMain, Role{"tablist", "This lecture"}, 60s)) << r.error();

  this->quit();
}

}  // namespace
}  // namespace vl::e2e
