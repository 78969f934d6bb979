// One whole recording: a 440 Hz tone from the fake microphone through the real supervisor, encoder
// and session client to the loopback session service, and the pages' events from "starting" to
// "idle".

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cmath>
#include <cstring>
#include <numbers>
#include <regex>

#include <ogg/ogg.h>
#include <opus/opus.h>

#include "event_log.hpp"
#include "fake_main.hpp"
#include "vl/capture/fake/fake_layer.hpp"
#include "vl/json/reader.hpp"
#include "vl/platform/fake/fake_keep_awake.hpp"
#include "vl/platform/fake/fake_shortcuts.hpp"
#include "vl/recorder/live_session.hpp"
#include "vl/testing/session_service.hpp"

namespace vl::recorder {
namespace {

using namespace std::chrono_literals;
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

std::size_t count(const std::vector<Received>& log, Received::Kind kind) {
  return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const Received& r) { return r.kind == kind; }));
}

bool has_text(const std::vector<Received>& log, std::string_view needle) {
  return std::any_of(log.begin(), log.end(), [&](const Received& r) {
    return r.kind == Received::Kind::Text && r.data.find(needle) != std::string::npos;
  });
}

// The Ogg stream the service received: its packets (head, tags, then audio) and the granule
// position of each page that ends audio.
struct OggRead {
  std::vector<std::vector<unsigned char>> packets;
  std::vector<std::int64_t> granules;
};

OggRead read_ogg(const std::string& bytes) {
  OggRead out;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
  ogg_stream_state stream;
  bool started = false;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!started) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      started = true;
    }
    ogg_stream_pagein(&stream, &page);
    if (ogg_page_granulepos(&page) > 0) out.granules.push_back(ogg_page_granulepos(&page));
    ogg_packet packet;
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      out.packets.emplace_back(packet.packet, packet.packet + packet.bytes);
    }
  }
  if (started) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return out;
}

// The power of `samples` (at 48 kHz) at one frequency.
double goertzel(const std::vector<float>& samples, double hz) {
  const double w = 2 * std::numbers::pi * hz / 48000.0;
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    double s0 = x + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

class RecordingTest : public ::testing::Test {
 protected:
  RecordingTest() : work_(io_.get_executor()) {
    io_threads_.emplace_back([this] { io_.run(); });
    capture::fake::DeviceDescription mic;
    mic.id = "mic1";
    mic.name = "Mic One";
    devices.add(mic);
    devices.set_default_input("mic1");

    services.emit = log.emitter();
    services.devices = &devices;
    services.keep_awake = &awake;
    services.keys = &keys;
    services.clock = &clock;
    services.open_session = live_session(io_.get_executor());

    host.emit = log.emitter();
    host.post_to_main = [this](std::move_only_function<void()> w) { return main.post(std::move(w)); };
    host.run_blocking = [](BlockingStart start) { return start(); };
    host.spawn = default_thread_spawner();
    host.keys = &keys;
  }
  ~RecordingTest() override {
    work_.reset();
    for (auto& t : io_threads_) t.join();
  }

  CaptureOptions options() const {
    CaptureOptions o;
    o.session_url = "ws://127.0.0.1:" + std::to_string(service.port()) + "/v1/session";
    o.session_token = "T";
    o.lecture_id = "L";
    o.session_id = "S";
    return o;
  }
  // The pages' events with the elapsed times left out, which depend on the thread timing, and the
  // protocol reader's reasons cut off after "invalid server message: ", which are its own business.
  std::vector<std::string> page_events() const {
    static const std::regex elapsed(R"(,"elapsedMs":\d+)");
    static const std::regex reason(R"(invalid server message: .*")");
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
      out.push_back(std::regex_replace(std::regex_replace(line, elapsed, ""), reason, "invalid server message: ...\""));
    }
    return out;
  }
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> io_threads_;
  vl::testing::SessionService service;
  recorder::testing::EventLog log;
  ManualClock clock;
  capture::fake::FakeDeviceLayer devices{clock};
  platform::FakeKeepAwake awake;
  platform::FakeShortcuts shortcuts;
  recorder::testing::FakeMain main;
  commands::KeyRegistrar keys{shortcuts, [this](const std::function<void()>& work) {
                                return recorder::testing::call_on_main(main, work);
                              }};
  RecorderServices services;
  RecorderHost host;
  RecorderState state;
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
  std::string binary;
  for (const auto& r : received) {
    if (r.kind == Received::Kind::Binary) binary += r.data;
  }
  OggRead ogg = read_ogg(binary);
  ASSERT_GE(ogg.packets.size(), 2u + 5u);
  EXPECT_EQ(std::string(ogg.packets[0].begin(), ogg.packets[0].begin() + 8), "OpusHead");
  EXPECT_EQ(std::string(ogg.packets[1].begin(), ogg.packets[1].begin() + 8), "OpusTags");
  EXPECT_EQ(ogg.packets.size() - 2, 30u * 5) << "five packets for each of the 30 chunks of the 3 s sent";
  for (std::size_t i = 1; i < ogg.granules.size(); ++i) {
    EXPECT_EQ((ogg.granules[i] - ogg.granules[i - 1]) % 4800, 0) << "granules advance by 4800 a chunk";
  }
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
  ASSERT_EQ(error, OPUS_OK);
  std::vector<float> decoded;
  for (std::size_t i = 2; i < ogg.packets.size(); ++i) {
    std::vector<float> pcm(5760);
    int n = opus_decode_float(decoder, ogg.packets[i].data(), static_cast<opus_int32>(ogg.packets[i].size()),
                              pcm.data(), 5760, 0);
    ASSERT_GT(n, 0);
    decoded.insert(decoded.end(), pcm.begin(), pcm.begin() + n);
  }
  opus_decoder_destroy(decoder);
  EXPECT_EQ(decoded.size(), (ogg.packets.size() - 2) * 960);
  const double at_440 = goertzel(decoded, 440);
  EXPECT_GT(at_440, 20 * goertzel(decoded, 300));
  EXPECT_GT(at_440, 20 * goertzel(decoded, 660));

  // Everything balanced, and the next recording is generation 2.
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
  EXPECT_EQ(devices.running_streams("spk"), 1u);
  ASSERT_TRUE(log.wait_for_line(R"("type":"card")"));
  for (int i = 0; i < 2000 && devices.running_streams("mic1") == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(devices.running_streams("mic1"), 1u) << "the name card opened the answer microphone";

  // The student answers over a quiet call.
  std::vector<float> quiet(4800 * 2, 0.0f);
  auto silence = capture::fake::to_bytes(std::span<const float>(quiet));
  for (std::size_t chunk = 0; chunk < 20; ++chunk) {
    auto voice = tone_chunk(chunk);
    devices.feed("mic1", capture::SampleFormat::F32, voice);
    devices.feed("spk", capture::SampleFormat::F32, silence);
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
  EXPECT_EQ(awake.held(), 0);
  EXPECT_TRUE(shortcuts.registered().empty());
}

}  // namespace
}  // namespace vl::recorder
