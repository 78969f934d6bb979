// The program under pressure, in two runs.
//
// Settings during a lecture: the program (the headless shell, on a runtime of the program's size)
// records from a fake room microphone fed in real time, against the loopback session service,
// twice: once left alone, once while the settings are opened 20 times (each opening lists the
// microphones, reads the start-at-login entry and the device settings, as the settings sheet does)
// with every device listing slowed. The service's log gives the time of every Ogg page and every
// ping that arrived; the gaps between them are printed side by side. A recording that goes wrong
// says why as it happens; the loop keeps running until the stop has ended.
//
// Double starts: two starts of the program's test launcher (the program's own start-up, with a
// control socket) at the same moment while no instance runs, 50 times over, on a private Xvfb with
// private runtime, data and configuration folders. Each time one program must stay and the other
// start must end with status 0, which it does only once the running one has taken its arguments;
// once the main page of the one that stayed has loaded, the losing start's link must be the
// program's current link (the page can read it), and a third start hands over to it, whose link
// that page must hear. Whether the page also heard the losing start's link, handed over while it
// was still loading, is counted.

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <iterator>
#include <latch>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vl/app/assemble.hpp"
#include "vl/app/services.hpp"
#include "vl/assets/web.hpp"
#include "vl/capture/fake/fake_layer.hpp"
#include "vl/platform/fake/fake_keep_awake.hpp"
#include "vl/platform/fake/fake_login_item.hpp"
#include "vl/platform/fake/fake_secret_store.hpp"
#include "vl/platform/fake/fake_shortcuts.hpp"
#include "vl/recorder/status.hpp"
#include "vl/shell/headless.hpp"
#include "vl/shell/runtime.hpp"
#include "vl/shell/xvfb.hpp"
#include "vl/testing/private_bus.hpp"
#include "vl/testing/session_service.hpp"
#include "vl/testing/spawn.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kDoubleStarts = 50;
constexpr auto kRecording = 40s;
constexpr int kSettingsOpened = 20;
constexpr auto kSlowListing = 1500ms;

// ---- double starts

bool exited(pid_t pid, int& status, Clock::duration within) {
  const auto end = Clock::now() + within;
  do {
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(5ms);
  } while (Clock::now() < end);
  return false;
}

void stop(pid_t pid) {
  int status = 0;
  ::kill(pid, SIGTERM);
  if (!exited(pid, status, 10s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One request to a test launcher's control socket: "ok\n<text>" or "error\n<text>", or empty when
// nobody answers.
std::string control(const fs::path& socket_path, const std::string& request) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  if (path.size() >= sizeof address.sun_path) return {};
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Waits until the main page of the program behind `socket_path` has heard every link of `links`;
// the links it heard, as the page keeps them (a JSON array).
std::pair<bool, std::string> page_heard(const fs::path& socket_path, const std::vector<std::string>& links,
                                        Clock::duration within) {
  std::string heard;
  for (const auto end = Clock::now() + within; Clock::now() < end; std::this_thread::sleep_for(100ms)) {
    heard = control(socket_path, "eval main\nJSON.stringify(window.__vlLinksHeard || [])");
    const bool all = heard.starts_with("ok\n") && std::all_of(links.begin(), links.end(), [&](const std::string& l) {
                       return heard.find(l) != std::string::npos;
                     });
    if (all) return {true, heard.substr(3)};
  }
  return {false, heard};
}

// The deep-link plugin's current link as the main page of the program behind `socket_path` reads
// it (a JSON array of one link, or null), or what it got instead.
std::string current_link(const fs::path& socket_path, Clock::duration within) {
  const std::string asked = control(socket_path, "eval main\nwindow.__vlCurrent = undefined; "
                                                 "window.__VL_IPC__.invoke('plugin:deep-link|get_current', {})"
                                                 ".then((v) => { window.__vlCurrent = JSON.stringify(v); }, "
                                                 "(e) => { window.__vlCurrent = 'refused: ' + String(e); }); 0");
  if (!asked.starts_with("ok\n")) return asked;
  for (const auto end = Clock::now() + within; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
    const std::string got = control(socket_path, "eval main\nwindow.__vlCurrent");
    // The completion value is the JSON text of the string that holds the answer's JSON text.
    if (got != "ok\nundefined") {
      if (!got.starts_with("ok\n\"")) return got;
      std::string text;
      for (std::size_t i = 4; i + 1 < got.size(); ++i) text += got[i] == '\\' ? got[++i] : got[i];
      return text;
    }
  }
  return "nothing";
}

// Failed rounds, each with what went wrong.
int double_starts() {
  auto x = vl::shell::testing::Xvfb::start();
  if (!x) {
    std::fprintf(stderr, "%s\n", x.error().c_str());
    return -1;
  }
  vl::testing::PrivateSession session("vl-chaos-bench");
  if (!session.running()) {
    std::fprintf(stderr, "no private bus with a keyring\n");
    return -1;
  }
  const fs::path& home = session.home();
  // No stand-in service answers there: the pages load and hear links, and their requests fail.
  const std::vector<std::string> env = {"VL_STAND_IN_ORIGIN=http://127.0.0.1:9", "VL_E2E_LINKS=1"};
  auto start = [&](const std::string& name, const std::string& link) {
    std::vector<std::string> with = env;
    with.push_back("VL_DRIVER_SOCKET=" + (home / (name + ".sock")).string());
    return vl::testing::spawn({VL_E2E_PROGRAM, link}, with, {home / (name + ".log")});
  };
  int failed = 0;
  int heard_losing = 0;
  int current_losing = 0;
  std::vector<double> settled;
  for (int round = 0; round < kDoubleStarts; ++round) {
    const auto t0 = Clock::now();
    const std::string n = std::to_string(round);
    const std::string link_a = "velmora://canvas/a" + n, link_b = "velmora://canvas/b" + n;
    const pid_t a = start("a", link_a);
    const pid_t b = start("b", link_b);
    if (a <= 0 || b <= 0) return -1;
    // The start that lost hands over and ends; the other keeps running.
    pid_t gone = 0, stayed = 0;
    int status = -1;
    for (auto end = Clock::now() + 60s; !gone && Clock::now() < end; std::this_thread::sleep_for(5ms)) {
      for (auto [one, other] : {std::pair{a, b}, std::pair{b, a}}) {
        if (!gone && ::waitpid(one, &status, WNOHANG) == one) {
          gone = one;
          stayed = other;
        }
      }
    }
    std::string fault;
    if (!gone) {
      fault = "both starts still run after 60 s: two instances";
      stop(a);
      stop(b);
    } else {
      settled.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      const std::string stayed_name = stayed == a ? "a" : "b";
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fault = "the start that ended did not hand over (status " + std::to_string(status) + "): " +
                read_all(home / (gone == a ? "a.log" : "b.log"));
      }
      // The one that stayed holds the channel: a later start, once its main page has loaded, hands
      // over to it and ends.
      const fs::path stayed_socket = home / (stayed_name + ".sock");
      // The webview's first document is a blank one, complete at once: the program's page is the one
      // that carries the page interface.
      const std::string loaded = "eval main\ndocument.readyState === 'complete' && window.__VL_IPC__ !== undefined";
      for (const auto end = Clock::now() + 60s; Clock::now() < end && control(stayed_socket, loaded) != "ok\ntrue";) {
        std::this_thread::sleep_for(50ms);
      }
      // The losing start's link, handed over while that page was loading, is the link the deep-link
      // plugin holds as current, as a start's own link is when it wins.
      const std::string losing_link = gone == a ? link_a : link_b;
      const std::string current = current_link(stayed_socket, 30s);
      if (current == "[\"" + losing_link + "\"]") {
        ++current_losing;
      } else if (fault.empty()) {
        fault = "the losing start's link is not the current link (it is " + current + ")";
      }
      int probe_status = -1;
      const std::string link_probe = "velmora://canvas/probe" + n;
      const pid_t probe = start("probe", link_probe);
      if (probe <= 0 || !exited(probe, probe_status, 30s) || !WIFEXITED(probe_status) || WEXITSTATUS(probe_status) != 0) {
        if (fault.empty()) fault = "a later start did not hand over to the one that stayed: " + read_all(home / "probe.log");
        if (probe > 0) stop(probe);
      }
      // The page of the one that stayed heard the later start's link; and the link of the start
      // that lost, handed over while the page was loading, is counted.
      auto [heard, links] = page_heard(stayed_socket, {link_probe}, 30s);
      if (!heard && fault.empty()) fault = "the main page did not hear the later start's link (it heard " + links + ")";
      if (heard && links.find(losing_link) != std::string::npos) ++heard_losing;
      int stayed_status = 0;
      if (::waitpid(stayed, &stayed_status, WNOHANG) == stayed) {
        if (fault.empty()) fault = "the start that stayed ended (status " + std::to_string(stayed_status) + "): " +
                                   read_all(home / (stayed_name + ".log"));
      } else {
        (void)control(stayed_socket, "quit\n");
        if (!exited(stayed, stayed_status, 20s)) stop(stayed);
      }
    }
    if (!fault.empty()) {
      ++failed;
      std::fprintf(stderr, "double start %d: %s\n", round, fault.c_str());
    }
  }
  std::sort(settled.begin(), settled.end());
  std::printf("double starts: %d of %d ended as one program with the other start handed over and a later start's link "
              "heard by its main page (the losing start ended after %.0f ms at the median, %.0f ms at most); the "
              "losing start's link, handed over while the page loaded, was the current link %d times and heard by the "
              "page %d times\n",
              kDoubleStarts - failed, kDoubleStarts, settled.empty() ? 0.0 : settled[settled.size() / 2],
              settled.empty() ? 0.0 : settled.back(), current_losing, heard_losing);
  return failed;
}

// ---- a recording with the settings opened

// The fake layer, with every listing of the devices held up while `slow` is set.
class SlowedLayer final : public vl::capture::DeviceLayer {
 public:
  explicit SlowedLayer(std::unique_ptr<vl::capture::fake::FakeDeviceLayer> fake) : fake_(std::move(fake)) {}
  std::expected<std::vector<std::shared_ptr<vl::capture::Device>>, std::string> input_devices() override {
    wait();
    return fake_->input_devices();
  }
  std::shared_ptr<vl::capture::Device> default_input() override {
    wait();
    return fake_->default_input();
  }
  std::shared_ptr<vl::capture::Device> default_output() override {
    wait();
    return fake_->default_output();
  }
  vl::capture::fake::FakeDeviceLayer& fake() { return *fake_; }
  std::atomic<bool> slow{false};

 private:
  void wait() const {
    if (slow) std::this_thread::sleep_for(kSlowListing);
  }
  std::unique_ptr<vl::capture::fake::FakeDeviceLayer> fake_;
};

struct Gaps {
  std::vector<double> sends, pings;  // ms between one and the next
};

double at(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  auto i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size()))) - 1;
  return sorted[std::min(i, sorted.size() - 1)];
}

bool has_text(const std::vector<vl::testing::Received>& log, std::string_view needle) {
  return std::any_of(log.begin(), log.end(), [&](const vl::testing::Received& r) {
    return r.kind == vl::testing::Received::Kind::Text && r.data.find(needle) != std::string::npos;
  });
}

// Runs the main loop until `done` holds or `within` has passed.
bool loop_until(vl::shell::headless::HeadlessBackend& backend, const std::function<bool()>& done, Clock::duration within) {
  for (const auto end = Clock::now() + within; !done(); std::this_thread::sleep_for(2ms)) {
    if (Clock::now() > end) return false;
    backend.run_until_idle();
  }
  return true;
}

std::optional<Gaps> record(bool open_settings) {
  const char* run = open_settings ? "with the settings opened" : "alone";
  vl::testing::SessionService service;
  vl::testing::Script script;
  script.run = [](vl::testing::Peer& peer) {
    if (!peer.expect_hello(10s)) return;
    peer.send_state("source", "S", 0);
    if (!peer.wait_for([](const auto& seen) { return has_text(seen, R"("type":"stop")"); }, kRecording + 30s)) return;
    peer.send_text(R"({"type":"ended","reason":"stopped"})");
    peer.close(1000, "");
  };
  service.add(script);

  auto fake = std::make_unique<vl::capture::fake::FakeDeviceLayer>();
  vl::capture::fake::DeviceDescription mic;
  mic.id = "mic1";
  mic.name = "Mic One";
  fake->add(mic);
  fake->set_default_input("mic1");
  auto slowed = std::make_unique<SlowedLayer>(std::move(fake));
  SlowedLayer* layer = slowed.get();
  auto awake_owned = std::make_unique<vl::platform::FakeKeepAwake>();
  auto shortcuts_owned = std::make_unique<vl::platform::FakeShortcuts>();
  auto* awake = awake_owned.get();
  auto* shortcuts = shortcuts_owned.get();
  vl::app::Platform platform{std::move(slowed),
                             std::move(awake_owned),
                             std::move(shortcuts_owned),
                             nullptr,
                             [] { return std::make_unique<vl::platform::FakeSecretStore>(); },
                             [](const std::string&) { return std::make_unique<vl::platform::FakeLoginItem>(); },
                             nullptr,
                             nullptr,
                             nullptr};
  auto context = vl::config::context_entry(vl::assets::web());
  if (!context) return std::nullopt;
  auto b = std::make_unique<vl::shell::headless::HeadlessBackend>();
  auto* backend = b.get();
  // The program's runtime: two workers for the session and the command tasks, four blocking threads.
  auto runtime = std::make_shared<vl::shell::Runtime>();
  auto built = vl::app::assemble(std::move(platform)).build(std::move(b), vl::app::shell_context(std::move(*context)), runtime);
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return std::nullopt;
  }
  vl::shell::App app = *built;

  // Every status but a plain "recording" is told as it comes: a recording that goes wrong says why.
  const auto t0 = Clock::now();
  bool idle = false;
  app.listen(std::string(vl::recorder::kCaptureStateEvent), [&](const std::string& payload) {
    if (payload.find(R"("status":"idle")") != std::string::npos) idle = true;
    if (payload.find(R"("status":"recording","degraded":false,)") == std::string::npos) {
      std::fprintf(stderr, "  %s, %.1f s: %s\n", run, std::chrono::duration<double>(Clock::now() - t0).count(), payload.c_str());
    }
  });

  // A room microphone: a 440 Hz tone in 10 ms buffers of 48 kHz stereo, on time.
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    std::vector<float> buffer(480 * 2);
    std::size_t frame = 0;
    for (auto next = Clock::now(); feeding; next += 10ms) {
      for (std::size_t i = 0; i < 480; ++i, ++frame) {
        const auto v = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(frame) / 48000.0));
        buffer[2 * i] = buffer[2 * i + 1] = v;
      }
      layer->fake().feed("mic1", vl::capture::SampleFormat::F32, vl::capture::fake::to_bytes(std::span<const float>(buffer)));
      std::this_thread::sleep_until(next + 10ms);
    }
  });

  const std::string start = R"({"options":{"venue":"room","microphone":"built-in","sessionUrl":")" +
                            service.url("/v1/session") + R"(","sessionToken":"T","lectureId":"L","sessionId":"S"}})";
  auto started = backend->call("main", "capture_start", start);
  bool ok = started.ok;
  if (!ok) std::fprintf(stderr, "  %s: capture_start answered %s\n", run, started.json.c_str());

  const auto begin = Clock::now();
  std::vector<std::future<vl::shell::Answer>> answers;
  int opened = 0;
  if (ok) {
    layer->slow = open_settings;
    while (Clock::now() < begin + kRecording && !idle) {
      const auto due = begin + (kRecording * (opened + 1)) / (kSettingsOpened + 2);
      if (open_settings && opened < kSettingsOpened && Clock::now() >= due) {
        answers.push_back(backend->invoke("main", "microphones", std::string("{}")));
        answers.push_back(backend->invoke("main", "login_item_get", std::string("{}")));
        answers.push_back(backend->invoke("main", "secure_get", std::string(R"({"key":"vl.device-settings"})")));
        ++opened;
      }
      backend->run_until_idle();
      std::this_thread::sleep_for(2ms);
    }
    for (auto& a : answers) {
      auto answer = backend->wait_for(a);
      if (!answer.ok) {
        std::fprintf(stderr, "  %s: a settings call answered %s\n", run, answer.json.c_str());
        ok = false;
      }
    }
    layer->slow = false;
  }
  const auto end = Clock::now();

  // The stop runs on its own thread and gives the keys back on the main thread: the loop runs until
  // the recording is idle, its keys are given back and the keep-awake hold released.
  if (started.ok) {
    (void)backend->call("main", "capture_stop", std::string("{}"));
    if (!loop_until(*backend, [&] { return idle; }, 60s)) {
      std::fprintf(stderr, "  %s: the recording was not idle 60 s after its stop\n", run);
      ok = false;
    }
    if (!loop_until(*backend, [&] { return awake->held() == 0 && shortcuts->registered().empty(); }, 30s)) {
      std::fprintf(stderr, "  %s: the stop did not give back its keys and keep-awake hold\n", run);
      ok = false;
    }
  }
  feeding = false;
  feeder.join();
  (void)service.wait_connections(1, 20s);

  Gaps gaps;
  std::optional<Clock::time_point> last_send, last_ping;
  for (const auto& r : service.connections() ? service.peer(0)->log() : std::vector<vl::testing::Received>{}) {
    if (r.at < begin || r.at > end) continue;
    auto gap = [&](std::optional<Clock::time_point>& last, std::vector<double>& into) {
      if (last) into.push_back(std::chrono::duration<double, std::milli>(r.at - *last).count());
      last = r.at;
    };
    if (r.kind == vl::testing::Received::Kind::Binary) gap(last_send, gaps.sends);
    if (r.kind == vl::testing::Received::Kind::Ping) gap(last_ping, gaps.pings);
  }
  // The recording's end action runs as a runtime task after "idle": the app goes once every worker
  // has finished what it ran, each held by a task of its own until all of them run.
  auto all_running = std::make_shared<std::latch>(2);
  auto settled = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 2; ++i) {
    if (!runtime->spawn([all_running, settled] {
          all_running->arrive_and_wait();
          ++*settled;
        })) {
      all_running->count_down();
      ++*settled;
    }
  }
  (void)loop_until(*backend, [&] { return settled->load() == 2; }, 30s);
  app.shutdown();
  if (!ok || (open_settings && opened != kSettingsOpened) || gaps.sends.empty() || gaps.pings.empty()) {
    std::fprintf(stderr, "the recording %s did not run through (%d settings opened, %zu sends, %zu pings)\n", run, opened,
                 gaps.sends.size(), gaps.pings.size());
    return std::nullopt;
  }
  std::sort(gaps.sends.begin(), gaps.sends.end());
  std::sort(gaps.pings.begin(), gaps.pings.end());
  return gaps;
}

void print(const char* what, std::vector<double>& alone, std::vector<double>& opened) {
  std::printf("%s: alone p50 %.1f p99 %.1f max %.1f ms (%zu gaps); settings opened p50 %.1f p99 %.1f max %.1f ms (%zu gaps)\n",
              what, at(alone, 0.5), at(alone, 0.99), alone.back(), alone.size(), at(opened, 0.5), at(opened, 0.99),
              opened.back(), opened.size());
  std::printf("%s: p99 apart %.1f ms (target <= 10)\n", what, std::abs(at(opened, 0.99) - at(alone, 0.99)));
}

}  // namespace

// "recording" or "starts" runs only that part.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  bool ok = true;
  if (only.empty() || only == "recording") {
    auto alone = record(false);
    auto opened = record(true);
    if (alone && opened) {
      std::printf("a %lld s recording, the settings opened %d times with every device listing taking %lld ms more:\n",
                  static_cast<long long>(kRecording.count()), kSettingsOpened, static_cast<long long>(kSlowListing.count()));
      print("between sends", alone->sends, opened->sends);
      print("between pings", alone->pings, opened->pings);
    } else {
      ok = false;
    }
  }
  if (only.empty() || only == "starts") ok = double_starts() == 0 && ok;
  return ok ? 0 : 1;
}
