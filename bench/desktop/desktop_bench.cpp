// What the whole program costs while a student records a lecture: the real program (velmora-e2e,
// the program's own start-up with the pages built for the stand-in) on a private desktop (Xvfb,
// openbox and a compositor), the stand-in's lecture heard from a private PulseAudio daemon's
// microphone. The UI is driven through the end-to-end driver. CPU comes from /proc for the
// program and every process under it (its web processes), per thread for the program; memory is
// each process's PSS, and its PSS less its file pages (which other programs' use of the same files
// moves).
//
// States, each measured for a window of the same length:
//   - a bare GTK window with a WebKitGTK view on a static page (the peer, bare_webview);
//   - signed in, idle on the home screen;
//   - recording with only the island shown (the main window hidden);
//   - recording with the main window on the live view, once its transcript overflows the window.
// With VL_BENCH_LECTURE_MINUTES=N (N > 7), the recording then goes on with the live view shown
// for N minutes in all, and each process's memory over its last two minutes is set against its
// memory over minutes 4 to 6 (medians).
// The live view's cost per frame: the main page's main thread's CPU in each burst of work (a new
// line, an update of the one being said: the page's script, style, layout and paint), while it
// follows the lecture's first minutes and then, on a desktop of its own, a three-hour transcript
// (the stand-in's long lecture: three hours of it heard in the recording's first minute, then the
// lecture going on), for four windows; there the page also times its frames by its own clock.
// VL_BENCH_WINDOW_S sets the window (30 s); VL_BENCH_PROGRAM runs another build of the program
// (an earlier one, measured beside this one in the same run). WEBKIT_SKIA_ENABLE_CPU_RENDERING, when set, decides how
// the program and the peer paint ("0": through GL even where GL is a software rasteriser).

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "failure.hpp"
#include "vl/e2e/driver.hpp"
#include "vl/e2e/steps.hpp"
#include "vl/json/reader.hpp"
#include "vl/shell/gtk.hpp"
#include "vl/testing/spawn.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vl::e2e::kMain;
using vl::e2e::kMascot;
using vl::e2e::Program;
using vl::e2e::Result;
using vl::e2e::Role;
using vl::e2e::Text;
using Steady = std::chrono::steady_clock;

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

struct Stat {
  int ppid = 0;
  double cpu_s = 0;            // user and system time
  unsigned long long start = 0;  // clock ticks after boot
  std::string name;
};

// /proc/<pid>/stat (or a task's): its name, parent, CPU seconds and start.
std::optional<Stat> read_stat(const fs::path& file) {
  const std::string text = slurp(file);
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  Stat s;
  s.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> f;
  for (std::string field; rest >> field;) f.push_back(field);
  // Fields from the state on: 0 state, 1 ppid, ..., 11 utime, 12 stime, ..., 19 starttime.
  if (f.size() < 20) return std::nullopt;
  static const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  s.ppid = std::stoi(f[1]);
  s.cpu_s = (std::stod(f[11]) + std::stod(f[12])) / tick;
  s.start = std::stoull(f[19]);
  return s;
}

// The process and every process under it, oldest first.
std::vector<pid_t> tree(pid_t root) {
  std::map<pid_t, Stat> all;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    if (auto s = read_stat(entry.path() / "stat")) all[std::stoi(name)] = *s;
  }
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const auto& [pid, s] : all) {
      if (s.ppid == out[i]) out.push_back(pid);
    }
  }
  std::sort(out.begin() + 1, out.end(), [&](pid_t a, pid_t b) { return all[a].start < all[b].start; });
  return out;
}

// A process's memory from its smaps_rollup, in MiB: its PSS, and the part of it that is its own.
// PSS shares each page among the processes that map it, so its file pages (the libraries, the
// fonts) count for less while other programs map the same files and for more once they end;
// what is left, its anonymous memory and its share of what it maps with the program (the pages'
// drawings), holds still whatever else runs on the machine.
struct Memory {
  double pss = 0;
  double own = 0;  // Pss_Anon + Pss_Shmem
};

Memory memory_mib(pid_t pid) {
  std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  Memory m;
  for (std::string line; std::getline(in, line);) {
    const auto kib = [&](std::size_t at) { return std::stod(line.substr(at)) / 1024.0; };
    if (line.starts_with("Pss:")) m.pss = kib(4);
    if (line.starts_with("Pss_Anon:")) m.own += kib(9);
    if (line.starts_with("Pss_Shmem:")) m.own += kib(10);
  }
  return m;
}

double pss_mib(pid_t pid) { return memory_mib(pid).pss; }

// CPU seconds so far of each process of a tree and of each thread of its root, by name.
struct Sample {
  std::map<pid_t, double> processes;
  std::map<pid_t, std::string> names;
  std::map<std::string, double> threads;  // the root's threads, summed by name
};

Sample sample(pid_t root) {
  Sample s;
  for (pid_t pid : tree(root)) {
    if (auto st = read_stat("/proc/" + std::to_string(pid) + "/stat")) {
      s.processes[pid] = st->cpu_s;
      s.names[pid] = st->name;
    }
  }
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(root) + "/task", ignored)) {
    if (auto st = read_stat(task.path() / "stat")) s.threads[st->name] += st->cpu_s;
  }
  return s;
}

// CPU seconds per minute over a window, per process and per thread name.
struct Window {
  std::map<pid_t, double> processes;
  std::map<pid_t, std::string> names;
  std::map<std::string, double> threads;
  double total = 0;
};

Window measure(pid_t root, int seconds) {
  const Sample a = sample(root);
  const auto began = Steady::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const Sample b = sample(root);
  const double minutes = std::chrono::duration<double>(Steady::now() - began).count() / 60.0;
  Window w;
  for (const auto& [pid, cpu] : b.processes) {
    const auto was = a.processes.find(pid);
    const double used = (cpu - (was == a.processes.end() ? 0 : was->second)) / minutes;
    w.processes[pid] = used;
    w.names[pid] = b.names.at(pid);
    w.total += used;
  }
  for (const auto& [name, cpu] : b.threads) {
    const auto was = a.threads.find(name);
    w.threads[name] = (cpu - (was == a.threads.end() ? 0 : was->second)) / minutes;
  }
  return w;
}

void print(const char* state, const Window& w) {
  std::printf("%s: %.2f CPU-s per minute in all\n", state, w.total);
  for (const auto& [pid, used] : w.processes) {
    std::printf("  %-18s pid %-7d %7.2f CPU-s/min  PSS %6.1f MiB\n", w.names.at(pid).c_str(), pid, used, pss_mib(pid));
  }
}

// The program's threads that record: capture, the pipeline and the session's network.
double recording_threads(const Window& w) {
  double sum = 0;
  for (const auto& [name, used] : w.threads) {
    if (name.starts_with("vl-capture") || name == "vl-pulse-read" || name == "vl-pipeline" || name == "vl-runtime" ||
        name == "vl-answer-mic") {
      sum += used;
    }
  }
  return sum;
}

double thread(const Window& w, const std::string& name) {
  const auto at = w.threads.find(name);
  return at == w.threads.end() ? 0 : at->second;
}

using vl::bench::fail;

void must(const Result<>& r, const char* step) {
  if (!r) fail(std::string(step) + ": " + r.error());
}

// The peer, measured on the same desktop: started, loaded, measured, ended.
Window bare_window(vl::e2e::Desktop& desk, int seconds) {
  const fs::path out = desk.folder() / "bare.out";
  // It paints as the program's pages do: on the CPU where GL is a software rasteriser (the shell's
  // choice, unless the environment makes it), and then straight into its window, without layers.
  std::vector<std::string> environment = desk.environment();
  const char* cpu = std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  if (vl::shell::gtk::software_gl("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE")) &&
      (!cpu || std::string_view(cpu) == "1")) {
    if (!cpu) environment.emplace_back("WEBKIT_SKIA_ENABLE_CPU_RENDERING=1");
    environment.emplace_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
  }
  const pid_t pid = vl::testing::spawn({VL_BARE_WEBVIEW}, environment, {desk.folder() / "bare.log", &out});
  if (pid <= 0) fail("the bare webview did not start");
  struct End {
    pid_t pid;
    ~End() { vl::testing::terminate(pid); }
  } end{pid};
  const auto deadline = Steady::now() + 60s;
  while (slurp(out).find("loaded") == std::string::npos) {
    if (Steady::now() > deadline) fail("the bare webview never loaded its page");
    std::this_thread::sleep_for(100ms);
  }
  // Its first drawing done, as the program's is before it is measured.
  std::this_thread::sleep_for(3s);
  return measure(pid, seconds);
}

// The main window back during a recording, through the island's panel. While the pages take in
// the long lecture's first minute (three hours of it) the window can take longer to show, and a
// press on the panel can come as it folds away: then the panel is opened again, once.
void open_main_window(Program& p) {
  Result<> shown;
  for (int tries = 0; tries < 2; ++tries) {
    must(vl::e2e::open_lecture_panel(p), "the island's panel");
    must(p.click(kMascot, Role{"button", "Open"}), "the island's Open");
    if ((shown = p.wait_shown(kMain, true, 90s))) return;
  }
  must(shown, "the main window");
}

void keep_shot(vl::e2e::Desktop& desk, const char* shot) {
  if (const char* keep = std::getenv("VL_BENCH_SHOTS")) {
    std::error_code ignored;
    fs::copy_file(desk.folder() / shot, fs::path(keep) / shot, fs::copy_options::overwrite_existing, ignored);
  }
}

// Installed in the main window's page: each task a timer runs (the lecture model applies what
// arrived on a timer) is timed with the microtasks it queued (React's render and commit, the
// view's measuring and scrolling), then the frame after it, from its animation frame through
// style, layout and paint to the next task. Each frame's time goes to __vlFrames, with whether the
// transcript changed in it. The clock is the page's (WebKit gives whole milliseconds), and the
// time is the wall clock's: on a busy machine it holds the waits for a processor.
constexpr const char* kFrameProbe = R"JS((() => {
  if (window.__vlFrames) return true;
  const list = document.querySelector('[data-following]');
  if (!list) return false;
  const probe = (window.__vlFrames = []);
  let work = 0, waiting = false, changed = false;
  new MutationObserver(() => { changed = true; }).observe(list, { childList: true, subtree: true, characterData: true });
  const timeout = window.setTimeout;
  const frameAfter = () => {
    if (waiting) return;
    waiting = true;
    requestAnimationFrame(() => {
      const began = performance.now();
      timeout(() => {
        probe.push([work + performance.now() - began, changed]);
        work = 0; waiting = false; changed = false;
      }, 0);
    });
  };
  window.setTimeout = function (fn, ms, ...rest) {
    if (typeof fn !== 'function') return timeout(fn, ms, ...rest);
    return timeout(function (...args) {
      const began = performance.now();
      try { return fn.apply(this, args); } finally {
        queueMicrotask(() => { work += performance.now() - began; frameAfter(); });
      }
    }, ms, ...rest);
  };
  return true;
})())JS";

// How long a thread has run, in ns (the first field of its schedstat).
std::uint64_t run_ns(pid_t pid) {
  const std::string p = std::to_string(pid);
  return std::strtoull(slurp("/proc/" + p + "/task/" + p + "/schedstat").c_str(), nullptr, 10);
}

// A thread's CPU time in bursts of work over `length`: a burst ends once the thread has run for
// nothing for `gap`. Read every millisecond, so a burst's time is exact while its bounds are not.
std::vector<double> bursts_ms(pid_t thread, Steady::duration length, Steady::duration gap) {
  std::vector<double> out;
  std::uint64_t last = run_ns(thread), burst = 0;
  auto ran_at = Steady::now();
  for (const auto end = Steady::now() + length; Steady::now() < end;) {
    std::this_thread::sleep_for(1ms);
    const std::uint64_t ns = run_ns(thread);
    const auto now = Steady::now();
    if (ns > last) {
      burst += ns - last;
      last = ns;
      ran_at = now;
    } else if (burst > 0 && now - ran_at >= gap) {
      out.push_back(static_cast<double>(burst) / 1e6);
      burst = 0;
    }
  }
  return out;
}

// The main window's page: the first web process the program started (it makes the main window
// before the island).
pid_t main_page(pid_t app) {
  for (pid_t pid : tree(app)) {
    const auto st = read_stat("/proc/" + std::to_string(pid) + "/stat");
    if (pid != app && st && st->name.starts_with("WebKitWeb")) return pid;
  }
  fail("no web process under the program");
}

// The newest drawn line's stamp on the live view ("h:mm:ss" from an hour on), when it follows.
constexpr const char* kNewestStamp =
    "(() => { const e = document.querySelector('[data-following=\"true\"]'); if (!e) return ''; "
    "const s = e.querySelectorAll('[data-line] > span:first-child'); return s.length ? s[s.length - 1].textContent : ''; })()";

double quantile(std::vector<double> xs, double q) {
  if (xs.empty()) return 0;
  std::sort(xs.begin(), xs.end());
  return xs[std::min(xs.size() - 1, static_cast<std::size_t>(q * static_cast<double>(xs.size())))];
}

// The live view following a three-hour transcript, on a desktop of its own.
void long_transcript(int seconds, const std::vector<double>& peer) {
  vl::e2e::LectureDesktop lab;
  must(vl::e2e::start_lecture_desktop(
           lab, {.window_manager = true, .compositor = true, .stand_in_environment = {"VL_STAND_IN_LECTURE=long"}},
           {"ada@school.test", "Ada"}),
       "the program signed in (the long lecture)");
  Program& p = lab.program();
  must(p.wait_for(kMain, Role{"button", "Linear Algebra"}), "the home screen's class");
  must(vl::e2e::start_recording(p, "Linear Algebra"), "the class's record button");
  must(p.wait_shown(kMascot), "the island");
  open_main_window(p);
  // Until the view follows a line said after the three hours.
  for (const auto limit = Steady::now() + 5min;;) {
    auto newest = p.eval(kMain, kNewestStamp);
    if (newest && newest->size() > 2 && (*newest)[1] >= '3' && (*newest)[2] == ':') break;
    if (Steady::now() > limit) fail("the live view never showed the long lecture's third hour");
    std::this_thread::sleep_for(1s);
  }
  std::this_thread::sleep_for(10s);
  const pid_t page = main_page(p.pid());
  auto installed = p.eval(kMain, kFrameProbe);
  if (!installed || *installed != "true") fail("the frame probe found no transcript");
  const int length = 4 * seconds;
  Window w;
  std::jthread cpu([&] { w = measure(p.pid(), length); });
  const std::vector<double> bursts = bursts_ms(page, std::chrono::seconds(length), 30ms);
  cpu.join();
  auto taken = p.eval(kMain, "window.__vlFrames");
  auto rows = p.eval(kMain, "document.querySelectorAll('[data-row]').length");
  must(p.screenshot(kMain, lab.desk().folder() / "live-view-long.png"), "the long transcript's picture");
  keep_shot(lab.desk(), "live-view-long.png");
  if (!taken) fail("the frames: " + taken.error());
  auto doc = vl::json::read(*taken);
  if (!doc || doc->root().kind() != vl::json::Kind::array) fail("the frames are " + *taken);
  // [[ms, changed], ...]
  std::vector<double> all, drew;
  for (const auto frame : doc->root().elements()) {
    auto part = frame.elements().begin();
    const auto ms = *part;
    const double value = ms.kind() == vl::json::Kind::number ? ms.as_number() : static_cast<double>(ms.as_uint());
    all.push_back(value);
    if ((*++part).as_bool()) drew.push_back(value);
  }
  std::printf("recording, the live view following a three-hour transcript (%s rows drawn), %d s:\n",
              rows ? rows->c_str() : "?", length);
  std::printf("  the main page's main thread (pid %d), CPU per burst of work: %zu bursts, p50 %.2f ms, p95 %.2f ms, "
              "longest %.2f ms\n",
              page, bursts.size(), quantile(bursts, 0.5), quantile(bursts, 0.95), quantile(bursts, 1));
  std::printf("  by the page's clock, frames that changed the transcript: %zu, p50 %.0f ms, p95 %.0f ms, longest %.0f ms\n",
              drew.size(), quantile(drew, 0.5), quantile(drew, 0.95), quantile(drew, 1));
  std::printf("  by the page's clock, every frame after a timer's work: %zu, p50 %.0f ms, p95 %.0f ms, longest %.0f ms\n",
              all.size(), quantile(all, 0.5), quantile(all, 0.95), quantile(all, 1));
  std::printf("  the main page %.2f CPU-s/min, the whole program %.2f\n",
              w.processes.contains(page) ? w.processes.at(page) : 0.0, w.total);
  std::printf("ratio: the live view's main-thread CPU per burst, p95, with a three-hour transcript / its 16 ms "
              "frame target = %.3f (target <= 1)\n",
              quantile(bursts, 0.95) / 16.0);
  std::printf("ratio: the live view's main-thread CPU per burst, p95, with a three-hour transcript / with the "
              "lecture's first minutes = %.3f (%.2f / %.2f ms)\n",
              quantile(bursts, 0.95) / quantile(peer, 0.95), quantile(bursts, 0.95), quantile(peer, 0.95));
  (void)p.quit();
}

// The lecture, the CPU of each state and, given minutes, the memory over the lecture. Gives the
// main page's main-thread CPU bursts while the live view follows it.
std::vector<double> lecture(int seconds, int lecture_minutes) {

  // The peer is measured on the same desktop (its compositor draws every window, as on a
  // student's desktop) before the program starts.
  Window bare;
  vl::e2e::LectureDesktop lab;
  const auto before_launch = [&](vl::e2e::Desktop& desk) -> Result<> {
    bare = bare_window(desk, seconds);
    if (const char* program = std::getenv("VL_BENCH_PROGRAM"); program && *program) desk.use_program(program);
    return {};
  };
  must(vl::e2e::start_lecture_desktop(
           lab, {.window_manager = true, .compositor = true, .stand_in_environment = {"VL_STAND_IN_LECTURE=lecture"}},
           {"ada@school.test", "Ada"}, before_launch),
       "the program signed in");
  print("a bare GTK window with a WebKitGTK view on a static page", bare);
  vl::e2e::Desktop& desk = lab.desk();
  Program& p = lab.program();
  must(p.wait_for(kMain, Role{"button", "Linear Algebra", false}), "the home screen's class");
  const pid_t app = p.pid();

  // The home screen's first fetches, fonts and entrance over, as the peer's first drawing is.
  std::this_thread::sleep_for(10s);
  const Window idle = measure(app, seconds);
  print("signed in, idle on the home screen", idle);

  must(vl::e2e::start_recording(p, "Linear Algebra"), "the class's record button");
  must(p.wait_shown(kMascot), "the island");
  must(p.wait_shown(kMain, false), "the main window put away");
  const auto recording_began = Steady::now();
  // Words on the island: the lecture is heard.
  must(p.wait_for(kMascot, Role{"button", "Open the lecture panel, recording"}, 60s), "the island's strip");
  const Window island = measure(app, seconds);
  print("recording, island only", island);
  // A hidden window's page draws nothing while the engine tells it that it is hidden.
  auto visibility = p.eval(kMain, "document.visibilityState");
  std::printf("  the hidden main window's page says it is %s\n", visibility ? visibility->c_str() : "(no answer)");
  std::printf("  recording threads %.2f CPU-s/min (read %.2f, pipeline %.2f)\n", recording_threads(island),
              thread(island, "vl-pulse-read"), thread(island, "vl-pipeline"));

  open_main_window(p);
  // Until the transcript overflows the window (as any lecture does within minutes).
  const auto overflow_limit = Steady::now() + 10min;
  while (true) {
    auto over = p.eval(kMain, "(() => { const e = document.querySelector('[data-following]'); "
                              "return !!e && e.scrollHeight > e.clientHeight + 200; })()");
    if (over && *over == "true") break;
    if (Steady::now() > overflow_limit) fail("the transcript never overflowed the window");
    std::this_thread::sleep_for(1s);
  }
  must(p.screenshot(kMain, desk.folder() / "live-view.png"), "the live view's picture");
  // The window's entrance and the page's one catch-up drawing after being hidden over: what is
  // measured is the view following the lecture.
  std::this_thread::sleep_for(10s);
  Window live;
  std::jthread cpu([&] { live = measure(app, seconds); });
  const pid_t page = main_page(app);
  const std::vector<double> bursts = bursts_ms(page, std::chrono::seconds(seconds), 30ms);
  cpu.join();
  print("recording, main window on the live view", live);
  std::printf("  the main page's main thread (pid %d), CPU per burst of work: %zu bursts, p50 %.2f ms, p95 %.2f ms, "
              "longest %.2f ms\n",
              page, bursts.size(), quantile(bursts, 0.5), quantile(bursts, 0.95), quantile(bursts, 1));
  // Scrolled up, where the student sees where they are (the transcript's scrollbar).
  (void)p.eval(kMain, "document.querySelector('[data-following]').scrollTop = 0");
  (void)p.wait_for(kMain, Role{"button", "Back to now"}, 10s);
  (void)p.screenshot(kMain, desk.folder() / "live-view-scrolled.png");
  // Following again, as the lecture goes on.
  (void)p.click(kMain, Role{"button", "Back to now"}, 10s);

  std::printf("ratio: recording with the live view / recording with the island only = %.3f (target <= 1.5)\n",
              live.total / island.total);
  std::printf("ratio: recording with the island only / the recording threads = %.3f (target <= 1.5)\n",
              island.total / recording_threads(island));
  std::printf("ratio: idle on the home screen / a bare WebKitGTK window = %.3f (target <= 3)\n", idle.total / bare.total);
  std::printf("ratio: capture read thread / pipeline thread = %.3f (target <= 0.4)\n",
              thread(island, "vl-pulse-read") / thread(island, "vl-pipeline"));

  if (lecture_minutes > 7) {
    const auto at = [&](int minute) { return recording_began + std::chrono::minutes(minute); };
    // Each process's memory as the median of samples every 15 s over two minutes, around minute 5
    // and up to the end, so that one spike (a collection, a texture freed late) decides neither
    // figure.
    struct Medians {
      Memory memory;
      std::size_t samples = 0;
    };
    const auto median_memory = [&](Steady::time_point from, Steady::time_point to) {
      std::map<pid_t, std::vector<Memory>> samples;
      // A window already begun (the live view overflowed late) is sampled from now, not caught up.
      for (auto t = std::max(from, Steady::now()); t <= to; t += 15s) {
        std::this_thread::sleep_until(t);
        for (pid_t pid : tree(app)) {
          if (const Memory m = memory_mib(pid); m.pss > 0) samples[pid].push_back(m);
        }
      }
      const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
      };
      std::map<pid_t, Medians> out;
      for (const auto& [pid, taken] : samples) {
        std::vector<double> pss, own;
        for (const Memory& m : taken) {
          pss.push_back(m.pss);
          own.push_back(m.own);
        }
        out[pid] = {{median(pss), median(own)}, taken.size()};
      }
      return out;
    };
    // What the pages hold of their own, beside the engine's memory: their documents' elements.
    const auto elements = [&](std::string_view window) {
      auto n = p.eval(window, "document.getElementsByTagName('*').length");
      return n ? *n : std::string("?");
    };
    const auto early = median_memory(at(4), at(6));
    const std::string main_early = elements(kMain), island_early = elements(kMascot);
    const auto late = median_memory(at(lecture_minutes - 2), at(lecture_minutes));
    std::printf("  the pages' documents, elements at minute 6 and at minute %d: main window %s and %s, island %s and %s\n",
                lecture_minutes, main_early.c_str(), elements(kMain).c_str(), island_early.c_str(),
                elements(kMascot).c_str());
    for (const auto& [pid, now] : late) {
      const auto was = early.find(pid);
      if (was == early.end()) continue;
      const auto st = read_stat("/proc/" + std::to_string(pid) + "/stat");
      const std::string name = st ? st->name : "a process";
      const Memory& a = was->second.memory;
      const Memory& b = now.memory;
      std::printf(
          "ratio: PSS of %s (pid %d) over minutes %d-%d / over minutes 4-6 = %.3f "
          "(medians %.1f / %.1f MiB of %zu and %zu samples; target <= 1.1)\n",
          name.c_str(), pid, lecture_minutes - 2, lecture_minutes, b.pss / a.pss, b.pss, a.pss, now.samples,
          was->second.samples);
      std::printf(
          "ratio: PSS less file pages of %s (pid %d) over minutes %d-%d / over minutes 4-6 = %.3f "
          "(medians %.1f / %.1f MiB; target <= 1.1)\n",
          name.c_str(), pid, lecture_minutes - 2, lecture_minutes, b.own / a.own, b.own, a.own);
    }
  }
  keep_shot(desk, "live-view.png");
  keep_shot(desk, "live-view-scrolled.png");
  (void)p.quit();
  return bursts;
}

int run_all() {
  const int seconds = env_int("VL_BENCH_WINDOW_S", 30);
  const std::vector<double> peer = lecture(seconds, env_int("VL_BENCH_LECTURE_MINUTES", 0));
  long_transcript(seconds, peer);
  return 0;
}

}  // namespace

int main() { return vl::bench::run_main("desktop_bench", run_all); }
