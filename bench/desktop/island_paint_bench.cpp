// How long the island's name card takes from the island's page drawing it to the screen showing
// it, against a peer on the same desktop at the same moment: a bare GTK window with a WebKitGTK
// view (bare_webview --changing) whose page changes when the card arrives, timed the same way.
// Both times run from the page's first animation frame with its change (the wall clock, noted by
// the page) to the first read of the screen that shows it. The screen is read over and over on a
// thread of its own, each read with the time it was asked for; a read shows the screen as it was
// then or later, so a slow read makes a time look shorter, never longer.
//
// Each round is a desktop of its own (Xvfb and openbox, with xcompmgr or without), the real
// program signed in there and recording the stand-in's quick lecture, whose name card pops the
// island's panel open. The peer is told to change (SIGUSR1) as soon as the island's page has the
// card, which the benchmark asks it every 10 ms; the ratio is set against that change, made while
// the same work loads the machine. After the card the peer changes 8 more times alone, each timed
// alike, for the figure of a quieter moment.
// VL_BENCH_ROUNDS sets the rounds per desktop mode (2); VL_BENCH_COMPOSITOR=0 or 1 runs only the
// bare or the composited desktop; VL_BENCH_PROGRAM runs another build of the program. A plain
// program that prints its "ratio:" lines.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "failure.hpp"
#include "vl/e2e/driver.hpp"
#include "vl/e2e/steps.hpp"
#include "vl/shell/gtk.hpp"
#include "vl/testing/spawn.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vl::e2e::kMascot;
using vl::e2e::Program;
using vl::e2e::Rect;
using vl::e2e::Result;
using vl::e2e::ScreenPicture;
using Clock = std::chrono::system_clock;

constexpr const char* kNameAnswer = "It is the eigenvalue λ: Av = λv.";
constexpr int kPeerChanges = 8;
// How long after a page's frame the screen is looked at for it.
constexpr auto kLookFor = 6s;
// The peer's page fills its 480 × 320 view; it counts as shown when most of it is on the screen
// (its words cover some of it).
constexpr long kPeerShown = 480L * 320 * 85 / 100;

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

using vl::bench::fail;

void must(const Result<>& r, const char* step) {
  if (!r) fail(std::string(step) + ": " + r.error());
}

double load() {
  double one = 0;
  return getloadavg(&one, 1) == 1 ? one : -1;
}

int channel_off(std::uint32_t a, std::uint32_t b) {
  int off = 0;
  for (int shift : {0, 8, 16}) off = std::max(off, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
  return off;
}

// Whether the screen shows what the island's page paints, its pixel (x, y) being the crop's. The
// page's picture is blended over black, so its clear pixels come out black and a soft edge dark;
// only its light pixels away from a black one are matched, which the cards are made of, and words
// arriving between the page's picture and the read leave a few of them apart.
bool shows_page(const ScreenPicture& page, const ScreenPicture& crop) {
  long painted = 0, apart = 0;
  for (int y = 0; y < page.height && y < crop.height; ++y) {
    for (int x = 0; x < page.width && x < crop.width; ++x) {
      const std::uint32_t want = page.at(x, y);
      if (channel_off(want, 0) < 96) continue;
      bool edge = false;
      for (int ey = -1; ey <= 1 && !edge; ++ey) {
        for (int ex = -1; ex <= 1 && !edge; ++ex) {
          const int nx = x + ex, ny = y + ey;
          edge = nx < 0 || ny < 0 || nx >= page.width || ny >= page.height || page.at(nx, ny) == 0;
        }
      }
      if (edge) continue;
      ++painted;
      apart += channel_off(want, crop.at(x, y)) > 24 ? 1 : 0;
    }
  }
  return painted > 0 && apart * 50 < painted;
}

// One read of the screen: when it was asked for, the island's part of it, and how many of its
// pixels are the peer's magenta.
struct Read {
  Clock::time_point asked;
  ScreenPicture island;
  long magenta = 0;
};

class Reader {
 public:
  Reader(const vl::e2e::Desktop& desk, Rect island) : thread_([this, &desk, island] { run(desk, island); }) {}
  ~Reader() {
    stop_ = true;
    thread_.join();
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // How long after `from` the first read that `shows` was asked for, looking at the reads from
  // 100 ms before it (a read asked a moment early may already hold the frame) to 6 s after.
  template <class Shows>
  std::optional<double> first(Clock::time_point from, Shows shows) {
    while (Clock::now() < from + kLookFor) std::this_thread::sleep_for(50ms);
    std::lock_guard g(mu_);
    if (!error_.empty()) fail("the screen's reads: " + error_);
    int looked = 0;
    long most = 0;
    for (const Read& read : reads_) {
      if (read.asked < from - 100ms) continue;
      if (read.asked > from + kLookFor) break;
      ++looked;
      most = std::max(most, read.magenta);
      if (shows(read)) return std::max(0.0, std::chrono::duration<double, std::milli>(read.asked - from).count());
    }
    std::fprintf(stderr, "island_paint_bench: none of %d reads of the screen within 6 s showed a change "
                 "(at most %ld px of the peer's colour)\n", looked, most);
    return std::nullopt;
  }
  // The peer's magenta in the latest read.
  long magenta() {
    std::lock_guard g(mu_);
    return reads_.empty() ? 0 : reads_.back().magenta;
  }

 private:
  void run(const vl::e2e::Desktop& desk, Rect island) {
    while (!stop_) {
      const auto asked = Clock::now();
      auto screen = desk.picture();
      if (!screen) {
        std::lock_guard g(mu_);
        error_ = screen.error();
        return;
      }
      Read read{asked, {island.width, island.height, {}}, 0};
      read.island.pixels.resize(static_cast<std::size_t>(island.width) * island.height);
      for (int y = 0; y < island.height; ++y) {
        for (int x = 0; x < island.width; ++x) {
          const int sx = island.x + x, sy = island.y + y;
          read.island.pixels[static_cast<std::size_t>(y) * island.width + x] =
              sx >= 0 && sy >= 0 && sx < screen->width && sy < screen->height ? screen->at(sx, sy) : 0;
        }
      }
      for (std::uint32_t px : screen->pixels) read.magenta += channel_off(px, 0xff00ff) <= 8 ? 1 : 0;
      std::lock_guard g(mu_);
      reads_.push_back(std::move(read));
      while (reads_.front().asked < asked - 12s) reads_.pop_front();
    }
  }
  std::mutex mu_;
  std::deque<Read> reads_;
  std::string error_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The peer's "drawn <ms>" lines so far.
std::vector<Clock::time_point> peer_frames(const fs::path& out) {
  std::ifstream in(out);
  std::vector<Clock::time_point> frames;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("drawn ")) frames.push_back(Clock::time_point{std::chrono::milliseconds(std::atoll(line.c_str() + 6))});
  }
  return frames;
}

Clock::time_point wait_peer_frame(const fs::path& out, std::size_t count) {
  const auto deadline = Clock::now() + 30s;
  for (;;) {
    auto frames = peer_frames(out);
    if (frames.size() >= count) return frames[count - 1];
    if (Clock::now() > deadline) fail("the peer did not draw its change");
    std::this_thread::sleep_for(20ms);
  }
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  const std::size_t n = xs.size();
  return n == 0 ? 0 : n % 2 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2;
}

std::string figure(const std::optional<double>& ms) {
  return ms ? std::to_string(static_cast<long>(*ms)) + " ms" : std::string("not within 6 s");
}

struct Round {
  std::optional<double> island;     // the name card
  std::optional<double> peer_with;  // the peer's change at the same moment
  std::vector<double> peer_later;   // its later changes (those shown within 6 s)
};

Round one_round(bool compositor, const fs::path& program, const fs::path& shots, int number) {
  pid_t peer = -1;
  fs::path peer_out;
  vl::e2e::LectureDesktop lab;
  const auto before_launch = [&](vl::e2e::Desktop& desk) -> Result<> {
    // The peer paints as the island's page does: on the CPU where GL is a software rasteriser (the
    // program's choice for its web processes), through the engine's layers (the island's window
    // is see-through and keeps them).
    std::vector<std::string> environment = desk.environment();
    if (vl::shell::gtk::software_gl("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE")) &&
        !std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) {
      environment.emplace_back("WEBKIT_SKIA_ENABLE_CPU_RENDERING=1");
    }
    peer_out = desk.folder() / "peer.out";
    peer = vl::testing::spawn({VL_BARE_WEBVIEW, "--changing"}, environment, {desk.folder() / "peer.log", &peer_out});
    if (peer <= 0) return std::unexpected(std::string("the peer did not start"));
    const auto deadline = Clock::now() + 60s;
    for (;;) {
      std::ifstream in(peer_out);
      std::stringstream text;
      text << in.rdbuf();
      if (text.str().find("loaded") != std::string::npos) break;
      if (Clock::now() > deadline) return std::unexpected(std::string("the peer never loaded its page"));
      std::this_thread::sleep_for(100ms);
    }
    if (!program.empty()) desk.use_program(program);
    return {};
  };
  struct EndPeer {
    pid_t& pid;
    ~EndPeer() {
      if (pid > 0) vl::testing::terminate(pid);
    }
  };
  EndPeer end_peer{peer};
  must(vl::e2e::start_lecture_desktop(
           lab, {.window_manager = true, .compositor = compositor, .stand_in_environment = {"VL_STAND_IN_LECTURE=quick"}},
           {"ada@school.test", "Ada"}, before_launch),
       "the program signed in");
  vl::e2e::Desktop& desk = lab.desk();
  Program& p = lab.program();

  must(vl::e2e::start_recording(p, "Linear Algebra"), "the class's record button");
  must(p.wait_shown(kMascot), "the island");
  // The island's page notes the first frame with the card's answer.
  const std::string watch =
      "(() => { window.__vlDrawnAt = 0; const text = " + vl::e2e::quoted(kNameAnswer) +
      "; const look = () => { if (window.__vlDrawnAt || !document.body.innerText.includes(text)) return;"
      " window.__vlDrawnAt = -1; requestAnimationFrame(() => { window.__vlDrawnAt = Date.now(); }); };"
      " new MutationObserver(look).observe(document.body, {subtree: true, childList: true, characterData: true});"
      " look(); return 0; })()";
  if (auto r = p.eval(kMascot, watch); !r) fail("the island's watch: " + r.error());
  auto island = p.rect(kMascot);
  if (!island) fail(island.error());

  Round out;
  const auto peer_shown = [](const Read& read) { return read.magenta >= kPeerShown; };
  {
    Reader reader(desk, *island);
    // The peer changes as soon as the island's page has the card.
    const auto deadline = Clock::now() + 90s;
    long long drawn = 0;
    bool peer_told = false;
    while (drawn <= 0) {
      auto at = p.eval(kMascot, "window.__vlDrawnAt");
      if (!at) fail(at.error());
      drawn = std::atoll(at->c_str());
      if (drawn != 0 && !peer_told) {
        kill(peer, SIGUSR1);
        peer_told = true;
      }
      if (Clock::now() > deadline) fail("the island's page never drew the name card");
      if (drawn <= 0) std::this_thread::sleep_for(10ms);
    }
    const Clock::time_point island_drawn{std::chrono::milliseconds(drawn)};
    const Clock::time_point peer_drawn = wait_peer_frame(peer_out, 1);
    const fs::path page_png = desk.folder() / "island-page.png";
    must(p.screenshot(kMascot, page_png), "the island page's picture");
    auto page = ScreenPicture::load(page_png);
    if (!page) fail(page.error());
    out.island = reader.first(island_drawn, [&](const Read& read) { return shows_page(*page, read.island); });
    out.peer_with = reader.first(peer_drawn, peer_shown);
    // The peer alone, changing back and forth; each turn to magenta is timed.
    for (int i = 0; i < kPeerChanges; ++i) {
      kill(peer, SIGUSR1);
      (void)wait_peer_frame(peer_out, std::size_t(2 + 2 * i));
      // Turned white again on the screen first, or the next change would seem to show at once.
      const auto limit = Clock::now() + 10s;
      while (reader.magenta() >= kPeerShown / 10 && Clock::now() < limit) std::this_thread::sleep_for(50ms);
      std::this_thread::sleep_for(300ms);
      kill(peer, SIGUSR1);
      if (auto ms = reader.first(wait_peer_frame(peer_out, std::size_t(3 + 2 * i)), peer_shown)) out.peer_later.push_back(*ms);
    }
  }
  if (!shots.empty()) {
    if (auto screen = desk.picture()) {
      (void)screen->save(shots / ((compositor ? "composited-" : "bare-") + std::to_string(number) + ".png"));
    }
  }
  (void)p.quit();
  return out;
}

int run_all() {
  const int rounds = std::max(1, env_int("VL_BENCH_ROUNDS", 2));
  const int only = env_int("VL_BENCH_COMPOSITOR", -1);
  const char* program = std::getenv("VL_BENCH_PROGRAM");
  const char* shots = std::getenv("VL_BENCH_SHOTS");
  for (bool compositor : {false, true}) {
    if (only >= 0 && (only != 0) != compositor) continue;
    const char* mode = compositor ? "with xcompmgr" : "bare";
    std::vector<double> island, peer_with, peer_later;
    for (int i = 1; i <= rounds; ++i) {
      const double at_start = load();
      const Round r = one_round(compositor, program && *program ? program : "", shots ? shots : "", i);
      std::printf("%s, round %d (load %.0f-%.0f): the name card on the screen %s after the island's page drew it; "
                  "the peer's change at the same moment %s, its %zu later changes median %.0f ms\n",
                  mode, i, at_start, load(), figure(r.island).c_str(), figure(r.peer_with).c_str(), r.peer_later.size(),
                  median(r.peer_later));
      std::fflush(stdout);
      if (r.island) island.push_back(*r.island);
      if (r.peer_with) peer_with.push_back(*r.peer_with);
      peer_later.insert(peer_later.end(), r.peer_later.begin(), r.peer_later.end());
    }
    if (island.empty() || peer_with.empty()) {
      std::printf("%s: too few changes shown within 6 s for a ratio\n", mode);
      continue;
    }
    std::printf("ratio: %s, the name card's time to the screen / the peer's change at the same moment = %.2f "
                "(medians %.0f / %.0f ms; the peer changing alone after the card: median %.0f ms)\n",
                mode, median(island) / median(peer_with), median(island), median(peer_with), median(peer_later));
  }
  return 0;
}

}  // namespace

int main() { return vl::bench::run_main("island_paint_bench", run_all); }
