// How long a student called by name waits for the freeze view: the real program (velmora-e2e) on a
// private desktop (Xvfb and openbox), "Freeze screen" chosen, a lecture on a call whose name card
// comes a few seconds in. The card's freeze window is built when the card comes; the island's
// window, the peer, is built at start and only shown when the recording starts.
//
// Every time is the wall clock in milliseconds, read by this program (the driver's polls every
// 100 ms and /proc every 20 ms) or by the pages (their performance timeline), all on one machine:
//   asked      the island page calls freeze_show (its message to the native side);
//   new process  a process appears under the program (a web process for the page);
//   shown      the freeze window is on the screen (the driver's poll);
//   navigated  the freeze page's navigation starts (its performance.timeOrigin);
//   loaded     its load event ends;
//   painted    its first contentful paint;
//   named      the driver finds the student's name in it;
//   answered   the driver finds the card's answer in it;
//   frosted    the page marks its frost drawn (a build that draws it before its first paint marks
//              nothing: then the frost was drawn by "painted").
// The peer: the island's window shown (the driver's poll) to its strip found, in the same run.
//
// VL_BENCH_RUNS sets how many lectures (one desktop each, one after another; 1); VL_BENCH_PROGRAM
// runs another build of the program (an earlier one, measured beside this one in the same run:
// each lecture then runs both, one after the other). VL_BENCH_SHOTS names a folder for a picture
// of each build's freeze view once its frost is drawn (or 15 s after its answer showed);
// VL_BENCH_TRACE=1 prints each look at the freeze page until its name is in it.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "failure.hpp"
#include "vl/e2e/driver.hpp"
#include "vl/e2e/steps.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vl::e2e::kFreeze;
using vl::e2e::kMain;
using vl::e2e::kMascot;
using vl::e2e::Program;
using vl::e2e::Result;
using vl::e2e::Role;
using vl::e2e::Text;

constexpr const char* kNameAnswer = "It is the eigenvalue λ: Av = λv.";

// The island page notes when it asks for the freeze window, by the messages it hands the native side.
constexpr const char* kWatchAsked = R"JS((() => {
  const handlers = Object.getPrototypeOf(window.webkit.messageHandlers.vl);
  const post = handlers.postMessage;
  handlers.postMessage = function (text) {
    if (typeof text === 'string' && text.startsWith('jfreeze_show\n') && window.__vlAsked === undefined) {
      window.__vlAsked = performance.timeOrigin + performance.now();
    }
    return post.call(this, text);
  };
  // Its main thread: how late a 50 ms timer runs, each time.
  window.__vlLate = [];
  let last = performance.now();
  setInterval(() => {
    const now = performance.now();
    window.__vlLate.push([performance.timeOrigin + now, now - last - 50]);
    last = now;
  }, 50);
  return 'watching';
})())JS";

// Navigation start, load event end and first contentful paint, space separated (0 for none).
constexpr const char* kPageTimes = R"JS((() => {
  const n = performance.getEntriesByType('navigation')[0];
  const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
  const o = performance.timeOrigin;
  return [o, n ? o + n.loadEventEnd : 0, paint ? o + paint.startTime : 0].join(' ');
})())JS";

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

using vl::bench::fail;

void must(const Result<>& r, const char* step) {
  if (!r) fail(std::string(step) + ": " + r.error());
}

// The processes under `root` (its web processes and their helpers).
std::set<pid_t> children(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    // A process that ends while it is read fails the read (ESRCH): it is no child any more.
    std::string text;
    try {
      std::ifstream in(entry.path() / "stat");
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
      continue;
    }
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::set<pid_t> out;
  std::vector<pid_t> look{root};
  while (!look.empty()) {
    const pid_t p = look.back();
    look.pop_back();
    for (const auto& [pid, pp] : parent) {
      if (pp == p && out.insert(pid).second) look.push_back(pid);
    }
  }
  return out;
}

// A script's string answer without its quotes.
std::string unquoted(const std::string& json) {
  return json.size() >= 2 && json.front() == '"' ? json.substr(1, json.size() - 2) : json;
}

struct Times {
  double load = 0;
  // How late the island page's 50 ms timer ran, each time, from asked until the freeze view had its
  // answer and its frost: how long its main thread was held.
  std::vector<double> island_late;
  double longest_late_at = 0;  // when the latest of the longest began, by the wall clock
  double island_shown = 0, island_strip = 0;
  double asked = 0, process = 0, shown = 0, navigated = 0, loaded = 0, painted = 0, named = 0, answered = 0, frosted = 0;
};

Times one_lecture(const char* program) {
  vl::e2e::LectureDesktop lab;
  const auto before = [&](vl::e2e::Desktop& d) -> Result<> {
    if (program) d.use_program(program);
    return {};
  };
  must(vl::e2e::start_lecture_desktop(lab, {.window_manager = true, .stand_in_environment = {"VL_STAND_IN_LECTURE=quick"}},
                                      {"ada@school.test", "Ada"}, before),
       "the program signed in");
  Program& p = lab.program();
  must(p.wait_for(kMain, Role{"button", "Linear Algebra", false}), "the home screen's class");
  must(p.press("ctrl+comma"), "the settings");
  must(p.click(kMain, Role{"button", "Your name"}), "the name settings");
  must(p.click(kMain, Role{"radio", "Freeze screen"}), "Freeze screen");
  must(p.click(kMain, Role{"button", "Close"}), "the settings closed");
  auto watching = p.eval(kMascot, kWatchAsked);
  if (!watching || *watching != "\"watching\"") fail("the island page's messages: " + watching.value_or(watching.error()));

  const std::set<pid_t> before_card = children(p.pid());
  std::atomic<double> process_seen = 0;
  std::jthread watch([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      for (pid_t pid : children(p.pid())) {
        if (!before_card.contains(pid)) {
          process_seen = wall_ms();
          return;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
  });

  Times t;
  must(vl::e2e::start_recording(p, "Linear Algebra"), "the record button");
  must(p.wait_shown(kMascot), "the island");
  t.island_shown = wall_ms();
  must(p.wait_for(kMascot, Role{"button", "the lecture panel, recording", false}, 120s), "the island's strip");
  t.island_strip = wall_ms();
  must(p.wait_shown(kFreeze, true, 120s), "the freeze window");
  t.shown = wall_ms();
  const auto find = [&](const vl::e2e::Target& target) {
    for (const auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
      if (p.wait_for(kFreeze, target, 100ms)) return wall_ms();
    }
    fail("the freeze view never showed what it should");
  };
  if (std::getenv("VL_BENCH_TRACE")) {
    // Each look at the freeze page: when it was asked (from the window shown), how long its
    // answer took, and what the page had.
    for (const auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
      const double sent = wall_ms();
      auto state = p.eval(kFreeze, "[document.readyState, !!document.querySelector('h1'), "
                                   "document.body ? document.body.innerText.length : -1].join(' ')");
      std::printf("  look +%.0f ms, answered in %.0f ms: %s\n", sent - t.shown, wall_ms() - sent,
                  state ? state->c_str() : state.error().c_str());
      if (state && state->find("true") != std::string::npos) break;
      std::this_thread::sleep_for(50ms);
    }
  }
  t.named = find(Role{"heading", "Ada"});
  t.answered = find(Text{kNameAnswer});
  watch.request_stop();
  watch.join();
  t.process = process_seen;
  t.load = load_average();

  auto asked = p.eval(kMascot, "String(window.__vlAsked)");
  if (!asked) fail("the island page's ask: " + asked.error());
  t.asked = std::atof(unquoted(*asked).c_str());
  auto times = p.eval(kFreeze, kPageTimes);
  if (!times) fail("the freeze page's times: " + times.error());
  std::istringstream(unquoted(*times)) >> t.navigated >> t.loaded >> t.painted;
  for (const auto until = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < until;) {
    auto drawn = p.eval(kFreeze, "!!document.querySelector('canvas[data-frost=drawn]')");
    if (drawn && *drawn == "true") {
      t.frosted = wall_ms();
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  auto late = p.eval(kMascot, "window.__vlLate.map(([at, late]) => at.toFixed(0) + ' ' + late.toFixed(0)).join(' ')");
  if (!late) fail("the island page's timer: " + late.error());
  std::istringstream lates(unquoted(*late));
  const double until = std::max(t.answered, t.frosted);
  for (double at = 0, by = 0; lates >> at >> by;) {
    if (at < t.asked || at > until) continue;
    if (t.island_late.empty() || by >= *std::max_element(t.island_late.begin(), t.island_late.end())) t.longest_late_at = at - by;
    t.island_late.push_back(by);
  }
  if (const char* keep = std::getenv("VL_BENCH_SHOTS")) {
    (void)p.screenshot(kFreeze, fs::path(keep) / (std::string(program ? "peer-" : "") + "freeze.png"));
  }
  (void)p.quit();
  return t;
}

double median(std::vector<double> v);

void print(const char* build, const Times& t) {
  std::string steps;
  for (const auto& [name, at] : {std::pair{"new process", t.process}, {"shown", t.shown}, {"navigated", t.navigated},
                                 {"loaded", t.loaded}, {"painted", t.painted}, {"named", t.named}, {"answered", t.answered},
                                 {"frosted", t.frosted}}) {
    steps += ", " + std::string(name) + (at > 0 ? " +" + std::to_string(std::lround(at - t.asked)) : " none");
  }
  std::printf("%s, load %.1f: asked +0%s ms; the island shown to its strip %.0f ms\n", build, t.load, steps.c_str(),
              t.island_strip - t.island_shown);
  if (!t.island_late.empty()) {
    std::printf("  the island page's 50 ms timer meanwhile: %zu runs, late by a median %.0f ms, at most %.0f ms (from +%.0f ms)\n",
                t.island_late.size(), median(t.island_late), *std::max_element(t.island_late.begin(), t.island_late.end()),
                t.longest_late_at - t.asked);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int run_all() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* env_runs = std::getenv("VL_BENCH_RUNS");
  const int runs = std::max(1, env_runs ? std::atoi(env_runs) : 1);
  const char* peer = std::getenv("VL_BENCH_PROGRAM");
  if (peer && !*peer) peer = nullptr;
  std::vector<double> freeze, island, earlier;
  for (int i = 0; i < runs; ++i) {
    const Times t = one_lecture(nullptr);
    print("this build", t);
    freeze.push_back(t.answered - t.asked);
    island.push_back(t.island_strip - t.island_shown);
    if (peer) {
      const Times e = one_lecture(peer);
      print("the other build", e);
      earlier.push_back(e.answered - e.asked);
    }
  }
  std::printf("ratio: the freeze view asked to its answer found / the island shown to its strip found = %.2f "
              "(medians %.0f / %.0f ms of %d)\n",
              median(freeze) / median(island), median(freeze), median(island), runs);
  if (peer) {
    std::printf("ratio: the freeze view asked to its answer found, this build / the other build = %.2f (medians %.0f / %.0f ms)\n",
                median(freeze) / median(earlier), median(freeze), median(earlier));
  }
  return 0;
}

}  // namespace

int main() { return vl::bench::run_main("first_show_bench", run_all); }
