// The program under pressure, in two runs.
//
// Double starts: two launchers started at the same moment while no instance runs, 50 times over, on
// a private Xvfb with private runtime, data and configuration folders. Each time one program must
// stay and the other start must end with status 0, which it does only once the running one has
// taken its arguments; a third start then hands over to the one that stayed.
//
// Settings during a lecture: the program (the headless shell, the runtime as the program makes it)
// records from a fake room microphone fed in real time, against the loopback session service,
// twice: once left alone, once while the settings are opened 20 times (each opening lists the
// microphones, reads the start-at-login entry and the device settings, as the settings sheet does)
// with every device listing slowed. The service's log gives the time of every Ogg page and every
// ping that arrived; the gaps between them are printed side by side.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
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
  int failed = 0;
  std::vector<double> settled;
  for (int round = 0; round < kDoubleStarts; ++round) {
    const auto t0 = Clock::now();
    const std::string n = std::to_string(round);
    const pid_t a = vl::testing::spawn({VL_PROGRAM, "velmora://canvas/a" + n}, {}, {home / "a.log"});
    const pid_t b = vl::testing::spawn({VL_PROGRAM, "velmora://canvas/b" + n}, {}, {home / "b.log"});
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
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fault = "the start that ended did not hand over (status " + std::to_string(status) + "): " +
                read_all(home / (gone == a ? "a.log" : "b.log"));
      }
      // The one that stayed holds the channel: a later start hands over to it and ends.
      int probe_status = -1;
      const pid_t probe = vl::testing::spawn({VL_PROGRAM, "velmora://canvas/probe" + n}, {}, {home / "probe.log"});
      if (probe <= 0 || !exited(probe, probe_status, 30s) || !WIFEXITED(probe_status) || WEXITSTATUS(probe_status) != 0) {
        if (fault.empty()) fault = "a later start did not hand over to the one that stayed: " + read_all(home / "probe.log");
        if (probe > 0) stop(probe);
      }
      int stayed_status = 0;
      if (::waitpid(stayed, &stayed_status, WNOHANG) == stayed) {
        if (fault.empty()) fault = "the start that stayed ended (status " + std::to_string(stayed_status) + ")";
      } else {
        stop(stayed);
      }
    }
    if (!fault.empty()) {
      ++failed;
      std::fprintf(stderr, "double start %d: %s\n", round, fault.c_str());
    }
  }
  std::sort(settled.begin(), settled.end());
  std::printf("double starts: %d of %d ended as one program with the other start handed over (the losing start "
              "ended after %.0f ms at the median, %.0f ms at most)\n",
              kDoubleStarts - failed, kDoubleStarts, settled.empty() ? 0.0 : settled[settled.size() / 2],
              settled.empty() ? 0.0 : settled.back());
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

std::optional<Gaps> record(bool open_settings) {
  vl::testing::SessionService service;
  vl::testing::Script script;
  script.run = [](vl::testing::Peer& peer) {
    if (!peer.expect_hello(10s)) return;
    peer.send_state("source", "S", 0);
    if (!peer.wait_for([](const auto& seen) { return has_text(seen, R"("type":"stop")"); }, kRecording + 120s)) return;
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
  vl::app::Platform platform{std::move(slowed),
                             std::make_unique<vl::platform::FakeKeepAwake>(),
                             std::make_unique<vl::platform::FakeShortcuts>(),
                             nullptr,
                             [] { return std::make_unique<vl::platform::FakeSecretStore>(); },
                             [](const std::string&) { return std::make_unique<vl::platform::FakeLoginItem>(); },
                             nullptr,
                             nullptr};
  auto context = vl::config::context_entry(vl::assets::web());
  if (!context) return std::nullopt;
  auto b = std::make_unique<vl::shell::headless::HeadlessBackend>();
  auto* backend = b.get();
  auto built = vl::app::assemble(std::move(platform)).build(std::move(b), vl::app::shell_context(std::move(*context)));
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return std::nullopt;
  }
  vl::shell::App app = *built;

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
  if (!ok) std::fprintf(stderr, "capture_start: %s\n", started.json.c_str());

  const auto begin = Clock::now();
  std::vector<std::future<vl::shell::Answer>> answers;
  int opened = 0;
  if (ok) {
    layer->slow = open_settings;
    while (Clock::now() < begin + kRecording) {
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
      if (!backend->wait_for(a).ok) ok = false;
    }
    layer->slow = false;
  }
  const auto end = Clock::now();

  std::promise<void> idle;
  auto stopped = idle.get_future();
  bool said = false;
  app.listen(std::string(vl::recorder::kCaptureStateEvent), [&](const std::string& payload) {
    if (!said && payload.find("\"idle\"") != std::string::npos) {
      said = true;
      idle.set_value();
    }
  });
  if (ok) (void)backend->call("main", "capture_stop", std::string("{}"));
  while (ok && stopped.wait_for(0s) != std::future_status::ready) {
    backend->run_until_idle();
    std::this_thread::sleep_for(2ms);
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
  app.shutdown();
  if (!ok || (open_settings && opened != kSettingsOpened) || gaps.sends.empty() || gaps.pings.empty()) {
    std::fprintf(stderr, "the recording did not run through (%d settings opened, %zu sends, %zu pings)\n", opened,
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

int main() {
  auto alone = record(false);
  auto opened = record(true);
  if (!alone || !opened) return 1;
  std::printf("a %lld s recording, the settings opened %d times with every device listing taking %lld ms more:\n",
              static_cast<long long>(kRecording.count()), kSettingsOpened, static_cast<long long>(kSlowListing.count()));
  print("between sends", alone->sends, opened->sends);
  print("between pings", alone->pings, opened->pings);
  const int failed = double_starts();
  return failed == 0 ? 0 : 1;
}
