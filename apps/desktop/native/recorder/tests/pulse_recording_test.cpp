// The real Linux parts together: a recording from a private PulseAudio daemon's 440 Hz sine source
// through the production device layer, the supervisor, the encoder and the session client to the
// loopback session service, on real time.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "recording_harness.hpp"
#include "vl/capture/pulse/pulse_layer.hpp"
#include "vl/testing/ogg_check.hpp"
#include "vl/testing/pulse_daemon.hpp"

namespace vl::recorder {
namespace {

using namespace std::chrono_literals;
using recorder::testing::count;
using recorder::testing::has_text;
using vl::testing::Peer;
using vl::testing::Received;

// Polls `done` until it holds or `limit` of real time has passed: for a process or a thread that
// nobody joins to come up or go away.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The names the OS holds for this process's threads that are ours ("vl-..."), however cut short.
std::vector<std::string> our_threads() {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with("vl-")) names.push_back(name);
  }
  return names;
}

// The daemon's recording streams of clients, one line each; the daemon's own (the microphone's
// source reads its tone through one) are left out.
std::size_t source_outputs(const vl::testing::PulseDaemon& daemon) {
  auto listed = daemon.pactl_output({"list", "short", "source-outputs"});
  if (!listed) return static_cast<std::size_t>(-1);
  std::size_t count = 0;
  for (std::size_t at = listed->find("protocol-native.c"); at != std::string::npos;
       at = listed->find("protocol-native.c", at + 1)) {
    ++count;
  }
  return count;
}

// The daemon and the device layer over it, built before the harness that records from them.
struct PulseDevices {
  vl::testing::PulseDaemon daemon;
  std::unique_ptr<capture::DeviceLayer> layer =
      capture::pulse::make_pulse_layer({daemon.server(), 5000ms, "vl-recorder-test"});
};

class PulseRecordingTest : protected PulseDevices, public recorder::testing::RecordingHarness {
 protected:
  PulseRecordingTest() : RecordingHarness(*layer, steady_clock()) {}

  void SetUp() override {
    ASSERT_TRUE(daemon.running());
    ASSERT_TRUE(eventually([&] { return layer->input_devices().has_value(); }, 20s)) << "the daemon did not come up";
  }
};

TEST_F(PulseRecordingTest, TheSineSourceReachesTheServiceAsItsToneAndEverythingIsReleased) {
  // The service takes a second of audio, then lets the test stop.
  std::promise<void> heard;
  auto enough = heard.get_future();
  vl::testing::Script script;
  script.run = [&](Peer& p) {
    ASSERT_TRUE(p.expect_hello(10s));
    p.send_state("source", "S", 0);
    const bool second = p.wait_for([](const auto& seen) { return count(seen, Received::Kind::Binary) >= 12; }, 30s);
    heard.set_value();
    ASSERT_TRUE(second) << "no second of audio";
    ASSERT_TRUE(p.wait_for([](const auto& seen) { return has_text(seen, R"("type":"stop")"); }, 20s));
    p.send_text(R"({"type":"ended","reason":"stopped"})");
    p.close(1000, "");
  };
  service.add(script);

  ASSERT_TRUE(start_capture_command(host, state, services, options()).has_value());
  EXPECT_EQ(source_outputs(daemon), 1u) << "the microphone is a stream on the daemon";
  // Each thread names itself once it runs, which on a loaded machine can be a while after the start
  // has returned.
  for (const char* name : {"vl-capture-Mic", "vl-pulse-read", "vl-pipeline", "vl-keep-awake"}) {
    EXPECT_TRUE(eventually(
        [name] {
          const auto running = our_threads();
          return std::find(running.begin(), running.end(), name) != running.end();
        },
        10s))
        << name;
  }
  EXPECT_EQ(awake.held(), 1);
  EXPECT_EQ(shortcuts.registered().size(), 2u);
  ASSERT_EQ(enough.wait_for(40s), std::future_status::ready);
  ASSERT_TRUE(capture_stop(host, state).has_value());
  ASSERT_TRUE(log.wait_for_line(R"("status":"idle")", 30s));

  // The pages saw one plain recording; the seconds sent depend on how long it ran.
  static const std::regex seconds_sent(R"("seconds":([0-9.]+))");
  auto events = page_events();
  // A daemon that a loaded machine holds for 2 s delivers nothing for that long: the stream is then
  // rightly taken as lost and opened again on the same source, which the pages hear as a notice.
  // That is still one plain recording, and the checks of what the service received below hold for it.
  std::erase(events, R"(capture://notice "now capturing from Sine source at 440 Hz")");
  double seconds = -1;
  for (auto& line : events) {
    std::smatch sent;
    if (!line.starts_with("session://telemetry")) continue;
    ASSERT_TRUE(std::regex_search(line, sent, seconds_sent)) << line;
    seconds = std::stod(sent[1].str());
    line = std::regex_replace(line, seconds_sent, R"("seconds":N)");
  }
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"(capture://state {"status":"starting","degraded":false})",
                        R"(capture://state {"status":"starting","degraded":false})",
                        R"(session://message {"type":"state","role":"source","session_id":"S","timeline_offset_ms":0})",
                        R"(capture://state {"status":"recording","degraded":false})",
                        R"(capture://state {"status":"stopping","degraded":false})",
                        R"(session://message {"type":"ended","reason":"stopped"})",
                        R"(session://telemetry {"event":"audio_seconds_sent","seconds":N})",
                        R"(capture://state {"status":"idle","degraded":false})",
                    }));

  // What the service saw: the session in the upgrade path, the hello, then the Ogg Opus stream
  // page by page, and "stop" after its last audio.
  ASSERT_TRUE(service.wait_connections(1, 10s));
  ASSERT_EQ(service.connections(), 1u) << "one connection, never dropped";
  EXPECT_EQ(service.requests()[0].rfind("GET /v1/session?session=S HTTP/1.1\r\n", 0), 0u) << service.requests()[0];
  auto received = service.peer(0)->log();
  ASSERT_FALSE(received.empty());
  EXPECT_NE(received.front().data.find(R"("lecture_id":"L")"), std::string::npos) << received.front().data;
  EXPECT_NE(received.front().data.find(R"("token":"T")"), std::string::npos);
  vl::testing::OggStreamCheck check;
  for (const auto& r : received) {
    if (r.kind != Received::Kind::Binary) continue;
    auto broken = check.feed(r.data);
    ASSERT_FALSE(broken) << *broken;
  }
  auto stop = std::find_if(received.begin(), received.end(),
                           [](const Received& r) { return r.data.find(R"("type":"stop")") != std::string::npos; });
  ASSERT_NE(stop, received.end());
  EXPECT_TRUE(std::none_of(stop, received.end(), [](const Received& r) { return r.kind == Received::Kind::Binary; }))
      << "no audio after the stop";

  auto ogg = recorder::testing::read_ogg(recorder::testing::binary_stream(received));
  ASSERT_GE(ogg.packets.size(), 2u + 10u * 5);
  const std::size_t audio_packets = ogg.packets.size() - 2;
  EXPECT_EQ(audio_packets % 5, 0u) << "five packets a chunk";
  EXPECT_EQ(check.granule(), audio_packets * 960);
  ASSERT_FALSE(ogg.granules.empty());
  for (std::size_t i = 1; i < ogg.granules.size(); ++i) {
    EXPECT_GT(ogg.granules[i], ogg.granules[i - 1]);
    EXPECT_EQ((ogg.granules[i] - ogg.granules[i - 1]) % 4800, 0) << "granules advance by 4800 a chunk";
  }
  EXPECT_DOUBLE_EQ(seconds * 50, static_cast<double>(audio_packets)) << "the seconds sent count 20 ms a packet";

  auto decoded = recorder::testing::decode_audio(ogg);
  EXPECT_EQ(decoded.size(), audio_packets * 960);
  const double at_440 = recorder::testing::goertzel(decoded, 440);
  EXPECT_GT(at_440, 20 * recorder::testing::goertzel(decoded, 300));
  EXPECT_GT(at_440, 20 * recorder::testing::goertzel(decoded, 660));

  // Everything released: the daemon's stream, our threads (some end unjoined), keep-awake on one
  // thread, the lecture keys; and the recorder is idle again.
  EXPECT_TRUE(eventually([&] { return source_outputs(daemon) == 0; }, 10s)) << source_outputs(daemon);
  EXPECT_TRUE(eventually([] { return our_threads().empty(); }, 10s)) << our_threads().size() << " left";
  EXPECT_EQ(awake.held(), 0);
  auto kept = awake.log();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].thread, kept[1].thread);
  EXPECT_TRUE(shortcuts.registered().empty());
  auto g = state.capture.lock();
  ASSERT_TRUE(g);
  EXPECT_TRUE(std::holds_alternative<CaptureIdle>(**g));
}

}  // namespace
}  // namespace vl::recorder
