// What the whole program costs while a student records a lecture: the real program (velmora-e2e,
// the program's own start-up with the pages built for the stand-in) on a private desktop (Xvfb,
// openbox and a compositor), the stand-in's lecture heard from a private PulseAudio daemon's
// microphone. The UI is driven through the end-to-end driver. CPU comes from /proc for the
// program and every process under it (its web processes), per thread for the program; memory is
// each process's PSS.
//
// States, each measured for a window of the same length:
//   - a bare GTK window with a WebKitGTK view on a static page (the peer, bare_webview);
//   - signed in, idle on the home screen;
//   - recording with only the island shown (the main window hidden);
//   - recording with the main window on the live view, once its transcript overflows the window.
// With VL_BENCH_LECTURE_MINUTES=N (N > 7), the recording then goes on with the live view shown
// for N minutes in all, and each process's PSS over its last two minutes is set against its PSS
// over minutes 4 to 6 (medians).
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

#include "vl/e2e/driver.hpp"
#include "vl/e2e/steps.hpp"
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

double pss_mib(pid_t pid) {
  std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Pss:")) return std::stod(line.substr(4)) / 1024.0;
  }
  return 0;
}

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

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "desktop_bench: %s\n", what.c_str());
  std::exit(1);
}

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
  const auto deadline = Steady::now() + 60s;
  while (slurp(out).find("loaded") == std::string::npos) {
    if (Steady::now() > deadline) fail("the bare webview never loaded its page");
    std::this_thread::sleep_for(100ms);
  }
  // Its first drawing done, as the program's is before it is measured.
  std::this_thread::sleep_for(3s);
  Window w = measure(pid, seconds);
  vl::testing::terminate(pid);
  return w;
}

}  // namespace

int main() {
  const int seconds = env_int("VL_BENCH_WINDOW_S", 30);
  const int lecture_minutes = env_int("VL_BENCH_LECTURE_MINUTES", 0);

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

  // The main window back, through the island's panel.
  must(vl::e2e::open_lecture_panel(p), "the island's panel");
  must(p.click(kMascot, Role{"button", "Open"}), "the island's Open");
  must(p.wait_shown(kMain), "the main window");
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
  const Window live = measure(app, seconds);
  print("recording, main window on the live view", live);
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
    // Each process's PSS as the median of samples every 15 s over two minutes, around minute 5 and
    // up to the end, so that one spike (a collection, a texture freed late) decides neither figure.
    const auto median_pss = [&](Steady::time_point from, Steady::time_point to) {
      std::map<pid_t, std::vector<double>> samples;
      // A window already begun (the live view overflowed late) is sampled from now, not caught up.
      for (auto t = std::max(from, Steady::now()); t <= to; t += 15s) {
        std::this_thread::sleep_until(t);
        for (pid_t pid : tree(app)) {
          if (const double pss = pss_mib(pid); pss > 0) samples[pid].push_back(pss);
        }
      }
      std::map<pid_t, std::pair<double, std::size_t>> out;
      for (auto& [pid, values] : samples) {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        out[pid] = {n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2, n};
      }
      return out;
    };
    const auto early = median_pss(at(4), at(6));
    const auto late = median_pss(at(lecture_minutes - 2), at(lecture_minutes));
    for (const auto& [pid, now] : late) {
      const auto was = early.find(pid);
      if (was == early.end()) continue;
      const auto st = read_stat("/proc/" + std::to_string(pid) + "/stat");
      std::printf(
          "ratio: PSS of %s (pid %d) over minutes %d-%d / over minutes 4-6 = %.3f "
          "(medians %.1f / %.1f MiB of %zu and %zu samples; target <= 1.1)\n",
          st ? st->name.c_str() : "a process", pid,
          lecture_minutes - 2, lecture_minutes, now.first / was->second.first, now.first, was->second.first,
          now.second, was->second.second);
    }
  }
  if (const char* keep = std::getenv("VL_BENCH_SHOTS")) {
    std::error_code ignored;
    for (const char* shot : {"live-view.png", "live-view-scrolled.png"}) {
      fs::copy_file(desk.folder() / shot, fs::path(keep) / shot, fs::copy_options::overwrite_existing, ignored);
    }
  }
  (void)p.quit();
  return 0;
}
