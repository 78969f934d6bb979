// A later start of the program against the first one, in the same run: the launcher (what a person
// and the desktop start) started with a link while the program runs, until it has handed the link
// over and ended, against the first start (context, shell, plugins, windows) until the main page has
// loaded.
// Runs on a private Xvfb with private runtime, data and configuration folders.

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vl/app/deep_links.hpp"
#include "vl/app/run.hpp"
#include "vl/app/services.hpp"
#include "vl/shell/xvfb.hpp"
#include "vl/testing/private_bus.hpp"
#include "vl/testing/spawn.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kStarts = 5;
constexpr int kHandOvers = 5;  // on each first start

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

}  // namespace

int main() {
  std::shared_ptr<int> first = std::make_shared<int>(0);  // see webkit.cmake
  first.reset();
  auto x = vl::shell::testing::Xvfb::start();
  if (!x) {
    std::fprintf(stderr, "%s\n", x.error().c_str());
    return 1;
  }
  vl::testing::PrivateSession session("vl-second-start-bench");
  if (!session.running()) {
    std::fprintf(stderr, "no private bus with a keyring\n");
    return 1;
  }
  const fs::path& home = session.home();

  std::vector<double> firsts, seconds;
  for (int i = 0; i <= kStarts; ++i) {  // the first round warms the caches both sides share
    auto t0 = Clock::now();
    vl::shell::gtk::GtkBackend* gtk = nullptr;
    auto app = vl::app::start(&gtk);
    if (!app) {
      std::fprintf(stderr, "%s\n", app.error().c_str());
      return 1;
    }
    if (!gtk->run_until([&] { return gtk->loaded("main"); }, 60s)) std::fprintf(stderr, "main page did not load\n");
    const double first_ms = ms_since(t0);
    std::size_t heard = 0;
    app->listen(std::string(vl::app::kLinkOpenedEvent), [&](const std::string&) { ++heard; });
    for (int j = 0; j < kHandOvers; ++j) {
      t0 = Clock::now();
      const pid_t pid = vl::testing::spawn({VL_PROGRAM, "velmora://canvas/done"}, {}, {home / "second.log"});
      int status = -1;
      // The first keeps its loop running while the second hands over, as the program does.
      if (pid <= 0 || !gtk->run_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s) ||
          !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream log(home / "second.log");
        std::fprintf(stderr, "the second start did not end well:\n%s\n",
                     std::string(std::istreambuf_iterator<char>(log), {}).c_str());
        return 1;
      }
      if (i > 0) seconds.push_back(ms_since(t0));
    }
    if (!gtk->run_until([&] { return heard == kHandOvers; }, 20s)) std::fprintf(stderr, "not every link arrived\n");
    if (i > 0) firsts.push_back(first_ms);
    app->state<vl::app::BeforeRestart>().release();
    app->shutdown();
  }
  const double a = median(seconds), b = median(firsts);
  std::printf("second start handing over a link until it ends: %.1f ms (median of %zu); first start to the main page "
              "loaded: %.1f ms (median of %d)\n",
              a, seconds.size(), b, kStarts);
  std::printf("ratio: second start / first start = %.3f (target <= 0.1)\n", a / b);
  return 0;
}
