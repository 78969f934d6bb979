/*
 * Starts recordings against fake devices, shortcuts, keep-awake and session, then checks what runs
 * after a start and what is left after a stop or a failed start. The fixture wires the fakes into
 * one set of services; a test changes the fakes, services or options first and then calls start(),
 * which hands them to start_recording. What reaches the session lands in a list of lines that
 * tests wait on, because the pipeline works on its own thread. Two free-standing tests at the end
 * cover the microphone setting and the session address.
 */
#include "vl/recorder/start.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

#include "event_log.hpp"
#include "vl/capture/fake/fake_layer.hpp"
#include "vl/platform/fake/fake_keep_awake.hpp"
#include "vl/platform/fake/fake_shortcuts.hpp"
#include "vl/protocol/client.hpp"

namespace vl::recorder {
namespace {

using namespace std::chrono_literals;
using capture::DeviceChoice;

// The session side of a start: what the client was built from, and what reached it.
struct FakeSession {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<client::TransportConfig> config;
  std::vector<std::string> commands;  // "end-of-audio", "audio", client messages as JSON
  // Filled when the start hands its forwarder over. The failed starts below expect it to be still
  // empty.
  std::optional<Forwarder> forwarder;
  bool links_dropped = false;
  // When set, opening the session answers this error, after the config has been stored.
  std::optional<std::string> fail;

  void add(std::string line) {
    std::lock_guard g(mu);
    commands.push_back(std::move(line));
    cv.notify_all();
  }
  // Searches all lines so far, so a line added before the call counts at once. Answers false if
  // the line has not come within 10 seconds, which keeps a broken stop from hanging the test.
  bool wait_for(std::string_view line) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return std::find(commands.begin(), commands.end(), line) != commands.end(); });
  }

  // Stands in for the pipeline's way to the session. Encoded items other than audio are accepted
  // but leave no line, so a test cannot wait for them.
  struct Output final : PipelineOutput {
    FakeSession* s;
    explicit Output(FakeSession* session) : s(session) {}
    bool send_item(encode::EncodedItem item) override {
      if (std::holds_alternative<encode::Audio>(item)) s->add("audio");
      return true;
    }
    bool send_self_speech(const SelfSpeechSpan&) override {
      s->add("self_speech");
      return true;
    }
    bool send_end_of_audio() override {
      s->add("end-of-audio");
      return true;
    }
  };

  // The returned function and the ends it makes point back to this object, which therefore has to
  // outlive every recording started with them.
  OpenSession opener() {
    return [this](client::TransportConfig c) -> std::expected<SessionEnds, std::string> {
      {
        std::lock_guard g(mu);
        config = std::move(c);
      }
      if (fail) return std::unexpected(*fail);
      // Tells when the start's sending side is released: its destructor runs once nothing holds
      // the send closure any more.
      struct Watch {
        FakeSession* s;
        ~Watch() { s->links_dropped = true; }
      };
      // Shared, so copies of the closure count as one holder and the flag turns true with the last
      // of them, not with the first copy that goes.
      std::shared_ptr<Watch> watch(new Watch{this});
      return SessionEnds{[this, watch](protocol::ClientMessage m) {
                           add(protocol::serialize_client_message(m));
                           return true;
                         },
                         std::make_unique<Output>(this),
                         [this](Forwarder f) { forwarder.emplace(std::move(f)); }};
    };
  }
};

class StartTest : public ::testing::Test {
 public:
  StartTest() {
    capture::fake::DeviceDescription mic;
    mic.id = "mic1";
    mic.name = "Mic One";
    devices.add(mic);
    capture::fake::DeviceDescription speakers;
    speakers.id = "spk";
    speakers.name = "Speakers";
    speakers.flow = capture::DataFlow::Render;
    devices.add(speakers);
    devices.set_default_input("mic1");
    devices.set_default_output("spk");
    services.emit = log.emitter();
    services.devices = &devices;
    services.keep_awake = &awake;
    services.keys = &keys;
    services.open_session = session.opener();
    auto spawn = default_thread_spawner();
    // Reads refuse_thread on every spawn through `this`, so a test can name the thread to refuse
    // after the fixture is built. Other names go on to the real spawner, so the threads in these
    // tests are real.
    services.spawn = [this, spawn](std::string name, std::function<void()> body) -> std::expected<std::thread, std::string> {
      if (name == refuse_thread) return std::unexpected(std::string("Resource temporarily unavailable"));
      return spawn(std::move(name), std::move(body));
    };
    options.session_url = "wss://s.example/v1/session";
    options.session_token = "T";
    options.lecture_id = "L";
    options.session_id = "S";
  }

  std::expected<Recording, std::string> start() {
    return start_recording(services, options, 1, [this] { ++ends; });
  }
  // Payloads are JSON text, so an expected notice carries its own quotation marks.
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& e : log.events()) {
      if (e.event == "capture://notice") out.push_back(e.payload);
    }
    return out;
  }
  // Expects one acquire followed by one release, both made on the keep-awake thread. The size is
  // asserted before the entries are indexed; a failed assert leaves only this helper, and the
  // calling test runs on.
  void expect_keep_awake_balanced() {
    auto entries = awake.log();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].acquired);
    EXPECT_FALSE(entries[1].acquired);
    EXPECT_EQ(entries[0].thread, "vl-keep-awake");
    EXPECT_EQ(entries[1].thread, "vl-keep-awake");
  }

  // The order of these members matters: `keys` is initialised from `shortcuts`, and `services`,
  // which points at the fakes, is destroyed before them.
  testing::EventLog log;
  capture::fake::FakeDeviceLayer devices;
  platform::FakeKeepAwake awake;
  platform::FakeShortcuts shortcuts;
  // Work is run at once on the calling thread and reported as done, so registering shortcuts needs
  // no main loop.
  keys::KeyRegistrar keys{shortcuts, [](const std::function<void()>& work) {
                                work();
                                return true;
                              }};
  FakeSession session;
  RecorderServices services;
  CaptureOptions options;
  std::string refuse_thread;
  int ends = 0;
};

// With the venue left as it is, the microphone alone is captured: no computer sound and no answer
// window.
TEST_F(StartTest, ARoomRecordingFromItsStartToItsStop) {
  auto recording = start();
  ASSERT_TRUE(recording.has_value()) << recording.error();
  RecordingParts& parts = *recording->parts();
  EXPECT_TRUE(parts.mic.has_value());
  EXPECT_FALSE(parts.system.has_value());
  EXPECT_FALSE(parts.answer_window.running());
  EXPECT_EQ(devices.running_streams("mic1"), 1u);
  EXPECT_EQ(awake.held(), 1);
  EXPECT_EQ(shortcuts.registered().size(), 2u);
  ASSERT_TRUE(session.forwarder.has_value());
  ASSERT_TRUE(session.config.has_value());
  // The session id is added to the address as a query: id "S" turns ".../v1/session" into
  // ".../v1/session?session=S".
  EXPECT_EQ(session.config->url, "wss://s.example/v1/session?session=S");
  EXPECT_EQ(session.config->lecture_id, "L");
  EXPECT_EQ(session.config->token, "T");
  EXPECT_EQ(session.config->codec_version, encode::codec_version());
  // The expected value comes from the lookahead of a second encoder made here, not from a fixed
  // number, so it follows the codec library in use.
  EXPECT_EQ(session.config->pre_skip, client::pre_skip_for_lookahead(*[] {
    auto v = encode::create_voice_encoder();
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(v->lookahead));
  }()));
  EXPECT_TRUE(recording->send(protocol::Assist{}));

  recording->stop();
  // The pipeline is not joined by the stop, so its last line may come a little later and has to be
  // waited for.
  EXPECT_TRUE(session.wait_for("end-of-audio"));
  EXPECT_EQ(devices.running_streams("mic1"), 0u);
  EXPECT_TRUE(shortcuts.registered().empty());
  // The recording object still exists here, so it is the stop that let go of the sending side, not
  // the destructor.
  EXPECT_TRUE(session.links_dropped);
  expect_keep_awake_balanced();
  EXPECT_TRUE(notices().empty());
}

// The microphone fails late: the pipeline already runs and the keep-awake is held, so both have to
// be wound down. The forwarder is handed over only after this point, hence never here.
TEST_F(StartTest, AMicrophoneThatCannotOpenUndoesTheStart) {
  devices.remove("mic1");
  auto recording = start();
  ASSERT_FALSE(recording.has_value());
  // Finding the text at position 0 means the error begins with it; what follows is left open.
  EXPECT_EQ(recording.error().rfind("no device: ", 0), 0u) << recording.error();
  EXPECT_TRUE(session.wait_for("end-of-audio")) << "the pipeline ends the session";
  EXPECT_FALSE(session.forwarder.has_value());
  EXPECT_TRUE(session.links_dropped);
  EXPECT_TRUE(shortcuts.registered().empty());
  expect_keep_awake_balanced();
}

// Each row breaks one step and expects that step's error text unchanged, with no stream or
// keep-awake left over.
TEST_F(StartTest, HardFailuresAnswerTheirOwnTextsAndUndoEverything) {
  struct Row {
    const char* name;
    std::function<void(StartTest&)> arrange;
    std::string error;
  };
  const Row rows[] = {
      {"opus",
       [](StartTest& t) {
         t.services.create_encoder = [] {
           return std::expected<encode::VoiceEncoder, std::string>(
               std::unexpected(std::string("opus: opus_encoder_create: invalid argument")));
         };
       },
       "opus: opus_encoder_create: invalid argument"},
      {"session client", [](StartTest& t) { t.session.fail = "unexpected error: no roots"; }, "unexpected error: no roots"},
      {"pipeline thread", [](StartTest& t) { t.refuse_thread = "vl-pipeline"; }, "Resource temporarily unavailable"},
  };
  for (const auto& row : rows) {
    StartTest& t = *this;
    row.arrange(t);
    options.venue = Venue::VideoCall;  // the computer's sound and the answer window are undone too
    auto recording = start();
    ASSERT_FALSE(recording.has_value()) << row.name;
    EXPECT_EQ(recording.error(), row.error) << row.name;
    EXPECT_EQ(devices.running_streams("spk"), 0u) << row.name;
    EXPECT_EQ(devices.running_streams("mic1"), 0u) << row.name;
    // The net count is used because the fixture starts three times here, while the balanced check
    // wants exactly two log entries.
    EXPECT_EQ(awake.held(), 0) << row.name;
    EXPECT_FALSE(session.forwarder.has_value()) << row.name;
    // The rows share one fixture, so each fault is taken back before the next; otherwise an
    // earlier failure could answer in place of the row's own.
    services.create_encoder = encode::create_voice_encoder;
    session.fail.reset();
    refuse_thread.clear();
  }
  // A start that fails reports through its result and does not also call the end callback.
  EXPECT_EQ(ends, 0);
}

// Losing the keep-awake thread or one shortcut does not fail the start. With Mod+Shift+KeyH held
// by another program, the tuck key is missing while the assist key still registers.
TEST_F(StartTest, SoftFailuresLetTheRecordingGoOn) {
  refuse_thread = "vl-keep-awake";
  shortcuts.hold_elsewhere(*keys::parse_lecture_key("Mod+Shift+KeyH"));
  auto recording = start();
  ASSERT_TRUE(recording.has_value()) << recording.error();
  EXPECT_TRUE(awake.log().empty());
  EXPECT_TRUE(recording->binding().assist_registered);
  EXPECT_FALSE(recording->binding().tuck_registered);
  recording->stop();
  EXPECT_TRUE(session.wait_for("end-of-audio"));
}

TEST_F(StartTest, AVideoCallListensToTheComputerWithTheAnswerWindowReady) {
  options.venue = Venue::VideoCall;
  auto recording = start();
  ASSERT_TRUE(recording.has_value()) << recording.error();
  EXPECT_FALSE(recording->parts()->mic.has_value());
  EXPECT_TRUE(recording->parts()->system.has_value());
  EXPECT_TRUE(recording->parts()->answer_window.running());
  EXPECT_EQ(devices.running_streams("spk"), 1u);
  EXPECT_EQ(devices.running_streams("mic1"), 0u);

  // Until this message the answer window runs with its microphone closed.
  recording->parts()->answer_window.sender()->send({AnswerWindowMessage::Kind::Await, 0, 1000});
  // The answer window opens the microphone on its own thread, so the stream count is polled, up to
  // 500 times 2 ms, about a second.
  for (int i = 0; i < 500 && devices.running_streams("mic1") == 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(devices.running_streams("mic1"), 1u) << "a card opens the answer microphone";
  recording->stop();
  EXPECT_EQ(devices.running_streams("mic1"), 0u) << "the answer window was joined before the stop ended";
  EXPECT_EQ(devices.running_streams("spk"), 0u);
  EXPECT_TRUE(session.wait_for("end-of-audio"));
}

// Two fallbacks in a row: with no default output the computer's sound gives way to the microphone,
// with a notice, and the unknown "No Such Mic" gives way to the default input, mic1. The answer
// window then stays off.
TEST_F(StartTest, AVideoCallWithoutTheComputersSoundFallsBackToTheMicrophone) {
  options.venue = Venue::VideoCall;
  options.microphone = MicrophoneDevice{"No Such Mic"};
  devices.set_default_output(std::nullopt);
  auto recording = start();
  ASSERT_TRUE(recording.has_value()) << recording.error();
  EXPECT_EQ(notices(), (std::vector<std::string>{R"("system audio unavailable: no device: no default output")"}));
  EXPECT_TRUE(recording->parts()->mic.has_value()) << "the named device falls back to the default input";
  EXPECT_FALSE(recording->parts()->answer_window.running());
  EXPECT_EQ(devices.running_streams("mic1"), 1u);
  recording->stop();
  EXPECT_TRUE(session.wait_for("end-of-audio"));  // the pipeline, which nobody joins, is done
}

// The spawner's error text ends up inside the notice, and the start still succeeds.
TEST_F(StartTest, AnAnswerWindowThatCannotStartIsANotice) {
  options.venue = Venue::VideoCall;
  refuse_thread = "vl-answer-mic";
  auto recording = start();
  ASSERT_TRUE(recording.has_value()) << recording.error();
  EXPECT_FALSE(recording->parts()->answer_window.running());
  EXPECT_EQ(notices(), (std::vector<std::string>{R"("answer mic unavailable: Resource temporarily unavailable")"}));
  recording->stop();
  EXPECT_TRUE(session.wait_for("end-of-audio"));
}

// The second argument is the fallback. The two presets ignore it (BuiltIn gives Auto even when
// handed Default), while a named device carries it along for when the name is not found.
TEST(DeviceChoice, FromTheMicrophoneSetting) {
  EXPECT_EQ(device_choice(MicrophonePreset::BuiltIn, {DeviceChoice::Default{}}), DeviceChoice{DeviceChoice::Auto{}});
  EXPECT_EQ(device_choice(MicrophonePreset::Default, {DeviceChoice::Auto{}}), DeviceChoice{DeviceChoice::Default{}});
  EXPECT_EQ(device_choice(MicrophoneDevice{"USB"}, {DeviceChoice::Auto{}}),
            DeviceChoice::named("USB", {DeviceChoice::Auto{}}));
}

TEST(CheckSessionUrl, OnlyAddressesTheRecordingCanUseSafely) {
  for (std::string_view ok : {"wss://s.example/v1/session", "wss://s.example:443/v1?x=1", "ws://127.0.0.1:9000/v1",
                              "ws://localhost/v1", "ws://[::1]:80/", "wss://user@host/", "wss://s.example:65535/"}) {
    EXPECT_TRUE(check_session_url(ok).has_value()) << ok;
  }
  struct Row {
    std::string_view url;
    std::string error;
  };
  const Row rows[] = {
      {"", "the session address must start with wss://"},
      {"https://s.example/v1", "the session address must start with wss://"},
      {"WSS://s.example/v1", "the session address must start with wss://"},
      {"ws://s.example/v1", "the session address must start with wss://"},
      {"ws://127.0.0.1.evil.example/", "the session address must start with wss://"},
      {"wss:///v1", "the session address has no host"},
      {"wss://:443/v1", "the session address has no host"},
      {"wss://s.example/v1#top", "the session address must not have a fragment"},
      // Addresses the session client refuses on every attempt never start a recording.
      {"ws://127.1/v1", "the session address must start with wss://"},
      {"ws://127.0.0.01/v1", "the session address must start with wss://"},
      {"wss://h:x/", "the session address has an invalid port"},
      {"wss://exa mple.com/v1", "the session address is not a valid URL"},
      {"wss://s.example/v1?session=a b", "the session address is not a valid URL"},
      {"wss://s.example:99999/v1", "the session address has an invalid port"},
      {"wss://s_example/v1", "the session address has an invalid host name"},
  };
  // A wrongly accepted address ends the test here, since error() may only be read on a failed
  // result.
  for (const auto& row : rows) {
    auto checked = check_session_url(row.url);
    ASSERT_FALSE(checked.has_value()) << row.url;
    EXPECT_EQ(checked.error(), row.error) << row.url;
  }
}

}  // namespace
}  // namespace vl::recorder
