// One whole recording: a 440 Hz tone from the fake microphone through the real supervisor, encoder
// and session client to the loopback session service, and the pages' events from "starting" to
// "idle".

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "recording_harness.hpp"
#include "vl/capture/fake/fake_layer.hpp"

namespace vl::recorder {
namespace {

using namespace std::chrono_literals;
using recorder::testing::count;
using recorder::testing::has_text;
using vl::testing::Peer;
using vl::testing::Received;

// 100 ms of a 440 Hz tone as the fake device delivers it: 48 kHz stereo 32-bit float.
std::vector<std::byte> tone_chunk(std::size_t chunk) {
  std::vector<float> frames(4800 * 2);
  for (std::size_t i = 0; i < 4800; ++i) {
    double t = static_cast<double>(chunk * 4800 + i) / 48000.0;
    frames[2 * i] = frames[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t));
  }
  return capture::fake::to_bytes(std::span<const float>(frames));
}

// The fake device layer, on the encoder's virtual time.
struct FakeDevices {
  ManualClock clock;
  capture::fake::FakeDeviceLayer devices{clock};
};

class RecordingTest : protected FakeDevices, public recorder::testing::RecordingHarness {
 protected:
  RecordingTest() : RecordingHarness(devices, clock) {
    capture::fake::DeviceDescription mic;
    mic.id = "mic1";
    mic.name = "Mic One";
    devices.add(mic);
    devices.set_default_input("mic1");
  }
  // "idle" comes from the session's end, which can beat the stop thread's last steps: the release
  // of keep-awake, then of the lecture keys.
  void wait_for_the_stop() {
    for (int i = 0; i < 2000 && !shortcuts.registered().empty(); ++i) std::this_thread::sleep_for(5ms);
  }
};

TEST_F(RecordingTest, ARoomRecordingFromItsOptionsToItsEnd) {
  std::shared_ptr<Peer> peer;
  std::mutex peer_mu;
  vl::testing::Script script;
  script.run = [&](Peer& p) {
    ASSERT_TRUE(p.expect_hello(5s));
    p.send_state("source", "S", 0);
    ASSERT_TRUE(p.wait_for([](const auto& seen) { return count(seen, Received::Kind::Binary) >= 6; }, 10s));
    p.send_text(R"({"type":"kept_going"})");
    p.send_text(R"({"type":"card","at_ms":"soon"})");
    ASSERT_TRUE(p.wait_for([](const auto& seen) { return has_text(seen, R"("type":"assist")"); }, 10s));
    ASSERT_TRUE(p.wait_for([](const auto& seen) { return has_text(seen, R"("type":"stop")"); }, 20s));
    p.send_text(R"({"type":"ended","reason":"stopped"})");
    p.close(1000, "");
  };
  service.add(script);

  ASSERT_TRUE(start_capture_command(host, state, services, options()).has_value());
  {
    auto g = state.capture.lock();
    ASSERT_EQ(std::get<CaptureRecording>(**g).generation, 1u);
  }
  EXPECT_EQ(awake.held(), 1);
  EXPECT_EQ(shortcuts.registered().size(), 2u);
  ASSERT_TRUE(wait_for_the_pipeline());

  // Three seconds of tone, 100 ms at a time, on the encoder's virtual time.
  for (std::size_t chunk = 0; chunk < 30; ++chunk) {
    auto bytes = tone_chunk(chunk);
    devices.feed("mic1", capture::SampleFormat::F32, bytes);
    clock.advance(100ms);
  }
  ASSERT_TRUE(log.wait_for_line("session://rejected"));
  {
    auto g = state.capture.lock();
    ASSERT_TRUE(std::get<CaptureRecording>(**g).recording.send(protocol::Assist{}));
  }
  ASSERT_TRUE(capture_stop(host, state).has_value());
  ASSERT_TRUE(log.wait_for_line(R"("status":"idle")"));

  EXPECT_EQ(page_events(), (std::vector<std::string>{
                               R"(capture://state {"status":"starting","degraded":false})",
                               R"(capture://state {"status":"starting","degraded":false})",
                               R"(session://message {"type":"state","role":"source","session_id":"S","timeline_offset_ms":0})",
                               R"(capture://state {"status":"recording","degraded":false})",
                               R"(session://message {"type":"kept_going"})",
                               R"(capture://notice "invalid server message: ...")",
                               R"(session://rejected "card")",
                               R"(capture://state {"status":"stopping","degraded":false})",
                               R"(session://message {"type":"ended","reason":"stopped"})",
                               R"(session://telemetry {"event":"audio_seconds_sent","seconds":3})",
                               R"(capture://state {"status":"idle","degraded":false})",
                           }));

  // What the service saw.
  ASSERT_TRUE(service.wait_connections(1, 10s));
  auto requests = service.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].rfind("GET /v1/session?session=S HTTP/1.1\r\n", 0), 0u) << requests[0];
  auto received = service.peer(0)->log();
  std::string hello = received.front().data;
  EXPECT_NE(hello.find(R"("lecture_id":"L")"), std::string::npos) << hello;
  EXPECT_NE(hello.find(R"("token":"T")"), std::string::npos);
  auto ogg = recorder::testing::read_ogg(recorder::testing::binary_stream(received));
  ASSERT_GE(ogg.packets.size(), 2u + 5u);
  EXPECT_EQ(std::string(ogg.packets[0].begin(), ogg.packets[0].begin() + 8), "OpusHead");
  EXPECT_EQ(std::string(ogg.packets[1].begin(), ogg.packets[1].begin() + 8), "OpusTags");
  EXPECT_EQ(ogg.packets.size() - 2, 30u * 5) << "five packets for each of the 30 chunks of the 3 s sent";
  for (std::size_t i = 1; i < ogg.granules.size(); ++i) {
    EXPECT_EQ((ogg.granules[i] - ogg.granules[i - 1]) % 4800, 0) << "granules advance by 4800 a chunk";
  }
  auto decoded = recorder::testing::decode_audio(ogg);
  EXPECT_EQ(decoded.size(), (ogg.packets.size() - 2) * 960);
  const double at_440 = recorder::testing::goertzel(decoded, 440);
  EXPECT_GT(at_440, 20 * recorder::testing::goertzel(decoded, 300));
  EXPECT_GT(at_440, 20 * recorder::testing::goertzel(decoded, 660));

  // Everything balanced, and the next recording is generation 2.
  wait_for_the_stop();
  EXPECT_EQ(devices.running_streams("mic1"), 0u);
  EXPECT_EQ(awake.held(), 0);
  auto kept = awake.log();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].thread, kept[1].thread);
  EXPECT_TRUE(shortcuts.registered().empty());

  vl::testing::Script second;
  second.run = [](Peer& p) {
    ASSERT_TRUE(p.expect_hello(5s));
    p.send_state("source", "S", 0);
    ASSERT_TRUE(p.wait_for([](const auto& seen) { return has_text(seen, R"("type":"stop")"); }, 20s));
    p.send_text(R"({"type":"ended","reason":"stopped"})");
    p.close(1000, "");
  };
  service.add(second);
  log.clear();
  ASSERT_TRUE(start_capture_command(host, state, services, options()).has_value());
  {
    auto g = state.capture.lock();
    EXPECT_EQ(std::get<CaptureRecording>(**g).generation, 2u);
  }
  ASSERT_TRUE(capture_stop(host, state).has_value());
  ASSERT_TRUE(log.wait_for_line(R"("status":"idle")"));
  wait_for_the_stop();
  EXPECT_EQ(awake.held(), 0);
}

TEST_F(RecordingTest, AVideoCallHearsTheComputerAndTheStudentsAnswer) {
  capture::fake::DeviceDescription speakers;
  speakers.id = "spk";
  speakers.name = "Speakers";
  speakers.flow = capture::DataFlow::Render;
  devices.add(speakers);
  devices.set_default_output("spk");

  vl::testing::Script script;
  script.run = [](Peer& p) {
    ASSERT_TRUE(p.expect_hello(5s));
    p.send_state("source", "S", 0);
    p.send_text(R"({"type":"card","trigger":"name","at_ms":1000,"concept":"c","context":"x","fragments":[]})");
    ASSERT_TRUE(p.wait_for([](const auto& seen) { return has_text(seen, R"("type":"stop")"); }, 20s));
    p.send_text(R"({"type":"ended","reason":"stopped"})");
    p.close(1000, "");
  };
  service.add(script);

  CaptureOptions o = options();
  o.venue = Venue::VideoCall;
  ASSERT_TRUE(start_capture_command(host, state, services, std::move(o)).has_value());
  ASSERT_TRUE(wait_for_the_pipeline());
  EXPECT_EQ(devices.running_streams("spk"), 1u);
  ASSERT_TRUE(log.wait_for_line(R"("type":"card")"));
  for (int i = 0; i < 2000 && devices.running_streams("mic1") == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(devices.running_streams("mic1"), 1u) << "the name card opened the answer microphone";

  // The student answers while the call is quiet. The pipeline builds every chunk that is due by the
  // clock from what its rings hold when a batch arrives, so the clock moves on only once the chunk
  // before has reached the service: then each chunk holds its own 100 ms of the student's voice,
  // however late the capture threads run. Only the microphone delivers here, so nothing else can
  // make a chunk be built before its batch is in.
  auto peer = service.peer(0);
  auto audio_packets = [](const std::vector<Received>& seen) -> std::size_t {
    const std::string stream = recorder::testing::binary_stream(seen);
    if (stream.empty()) return 0;
    const auto ogg = recorder::testing::read_ogg(stream);
    return ogg.packets.size() > 2 ? ogg.packets.size() - 2 : 0;  // after OpusHead and OpusTags
  };
  const std::size_t before = audio_packets(peer->log());
  for (std::size_t chunk = 0; chunk < 20; ++chunk) {
    auto voice = tone_chunk(chunk);
    devices.feed("mic1", capture::SampleFormat::F32, voice);
    const std::size_t built = before + 5 * chunk;  // five packets for each chunk before this one
    ASSERT_TRUE(peer->wait_for([&](const auto& seen) { return audio_packets(seen) >= built; }, 10s)) << chunk;
    clock.advance(100ms);
  }
  ASSERT_TRUE(capture_stop(host, state).has_value());
  ASSERT_TRUE(log.wait_for_line(R"("status":"idle")"));

  auto received = service.peer(0)->log();
  auto self = std::find_if(received.begin(), received.end(),
                           [](const Received& r) { return r.data.find(R"("type":"self_speech")") != std::string::npos; });
  auto stop = std::find_if(received.begin(), received.end(),
                           [](const Received& r) { return r.data.find(R"("type":"stop")") != std::string::npos; });
  ASSERT_NE(self, received.end()) << "the student's own speech reached the service";
  EXPECT_LT(self - received.begin(), stop - received.begin());
  EXPECT_EQ(devices.running_streams("mic1"), 0u);
  EXPECT_EQ(devices.running_streams("spk"), 0u);
  wait_for_the_stop();
  EXPECT_EQ(awake.held(), 0);
  EXPECT_TRUE(shortcuts.registered().empty());
}

}  // namespace
}  // namespace vl::recorder
