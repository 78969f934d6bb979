// The PulseAudio layer against a private daemon (tests/support): a null sink "Speakers" (its monitor
// is the computer's sound) and a 440 Hz float32 sine source "mic" (the microphone). Besides the
// device layers' common cases, what is the server's own: its names, the monitors, a sink's monitor
// as the computer's sound, the server going away, the stream's fragments and its start.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "../src/input_source.hpp"
#include "../src/stream_probe.hpp"
#include "vl/capture/devices.hpp"
#include "vl/capture/pulse/pulse_layer.hpp"
#include "vl/capture/supervisor.hpp"
#include "vl/testing/pulse_daemon.hpp"
#include "../../../tests/device_layer_contract.hpp"

namespace vl::capture {
namespace {

using namespace std::chrono_literals;

// A daemon of its own for each test: the layer's queries and streams are short connections, so
// nothing of one test's daemon is left for the next.
std::unique_ptr<vl::testing::PulseDaemon> daemon_up() {
  auto daemon = std::make_unique<vl::testing::PulseDaemon>();
  if (!daemon->running()) return nullptr;
  // The daemon needs a moment to open its socket: poll it (this waits for a process, not a timer).
  auto probe = pulse::make_pulse_layer({daemon->server(), 5000ms, "vl-capture-test"});
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!probe->input_devices()) {
    if (std::chrono::steady_clock::now() > give_up) return nullptr;
    std::this_thread::sleep_for(20ms);
  }
  return daemon;
}

CaptureLayerRig pulse_rig() {
  std::shared_ptr<vl::testing::PulseDaemon> daemon = daemon_up();
  CaptureLayerRig rig;
  rig.running = daemon;
  rig.daemon = daemon.get();
  rig.open = [server = daemon ? daemon->server() : std::string()](const Clock* clock) {
    return pulse::make_pulse_layer({server, 5000ms, "vl-capture-test", clock});
  };
  rig.microphone = {DeviceChoice::Default{}};
  rig.gone_reason = "no device: no default input";  // only the monitor is left, which is no microphone
  return rig;
}

INSTANTIATE_TEST_SUITE_P(Pulse, CaptureLayerContract, ::testing::Values(CaptureLayerBackend{"Pulse", pulse_rig}),
                         backend_name);

struct PulseFixture : CaptureLayerTest {
  std::unique_ptr<vl::testing::PulseDaemon> owned = daemon_up();
  std::unique_ptr<DeviceLayer> layer;

  void SetUp() override {
    ASSERT_TRUE(owned) << "the daemon did not come up";
    layer = pulse::make_pulse_layer({owned->server(), 5000ms, "vl-capture-test"});
  }
  vl::testing::PulseDaemon& daemon() { return *owned; }
};

TEST(PulseSources, MonitorsAndUnpluggedJacksAreNoInputDevices) {
  struct Row {
    bool monitor;
    std::optional<pa_port_available_t> port;  // the active port's state; nullopt: no ports
    bool input;
  };
  const Row rows[] = {
      {false, std::nullopt, true},
      {false, PA_PORT_AVAILABLE_YES, true},
      {false, PA_PORT_AVAILABLE_UNKNOWN, true},
      {false, PA_PORT_AVAILABLE_NO, false},
      {true, std::nullopt, false},
      {true, PA_PORT_AVAILABLE_YES, false},
  };
  for (const auto& row : rows) {
    pa_source_port_info port{};
    pa_source_info info{};
    info.monitor_of_sink = row.monitor ? 0 : PA_INVALID_INDEX;
    if (row.port) {
      port.available = static_cast<int>(*row.port);
      info.active_port = &port;
    }
    EXPECT_EQ(pulse::is_input_source(info), row.input)
        << "monitor " << row.monitor << ", port " << (row.port ? static_cast<int>(*row.port) : -1);
  }
}

// The server's own names: a source's id is its name, the monitors are left out, and the default
// output is the default sink.
TEST_F(PulseFixture, ListsSourcesWithoutMonitors) {
  auto listed = list_input_devices(*layer);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, kSineSource);
  EXPECT_EQ(listed[0].id, "mic");
  auto output = default_output_device(*layer);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ((*output)->name(), "Speakers");
}

TEST_F(PulseFixture, ComputerSoundComesFromTheDefaultSinksMonitor) {
  ASSERT_TRUE(daemon().pactl({"load-module", "module-sine", "sink=speakers", "frequency=1000"}));
  auto handle = start_system_capture(*layer, sink());
  ASSERT_TRUE(handle.has_value()) << handle.error().text();
  expect_tone_at(collect(16000), 1000);
}

TEST_F(PulseFixture, ComputerSoundFollowsANewDefaultSink) {
  ASSERT_TRUE(daemon().pactl({"load-module", "module-null-sink", "sink_name=headphones",
                            "sink_properties=device.description=Headphones", "rate=44100"}));
  auto handle = start_system_capture(*layer, sink());
  ASSERT_TRUE(handle.has_value()) << handle.error().text();
  auto started = next_notice();
  ASSERT_TRUE(started && std::holds_alternative<Started>(*started));
  EXPECT_EQ(std::get<Started>(*started).device, "Speakers");

  ASSERT_TRUE(daemon().pactl({"set-default-sink", "headphones"}));
  auto reopened = next_notice();
  ASSERT_TRUE(reopened && std::holds_alternative<Reopened>(*reopened));
  EXPECT_EQ(std::get<Reopened>(*reopened).device, "Headphones");
}

TEST_F(PulseFixture, ServerThatGoesAwayIsALostDevice) {
  ManualClock clock;
  auto handle = start_mic_capture(*layer, {DeviceChoice::Default{}}, sink(), {&clock, {}});
  ASSERT_TRUE(handle.has_value()) << handle.error().text();
  daemon().stop();
  auto seen = notices_until_stopped(clock);
  ASSERT_EQ(seen.size(), 3u);
  ASSERT_TRUE(std::holds_alternative<Failed>(seen[1]));
  EXPECT_EQ(std::get<Failed>(seen[1]).message, "capture stopped, could not reopen: no device: no default input");
}

// The microphone's stream as built by the layer, not started.
std::unique_ptr<Stream> build_mic_stream(DeviceLayer& layer) {
  auto device = layer.default_input();
  if (!device) return nullptr;
  auto stream = device->build_input_stream(*device->default_format(), [](const BufferView&) {}, [](const StreamError&) {});
  return stream ? std::move(*stream) : nullptr;
}

TEST_F(PulseFixture, StreamAsksFor100msFragmentsAndTheSourceFollows) {
  auto device = layer->default_input();
  ASSERT_TRUE(device);
  const auto format = device->default_format();
  ASSERT_TRUE(format.has_value());
  auto stream = device->build_input_stream(*format, [](const BufferView&) {}, [](const StreamError&) {});
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(pulse::granted_fragment_bytes(**stream), format->rate / 10 * format->channels * sample_bytes(format->format));
  // The latency adjustment sets the source itself to the fragment's latency.
  auto sources = daemon().pactl_output({"list", "sources"});
  ASSERT_TRUE(sources.has_value());
  std::smatch m;
  const std::regex configured(R"(Name: mic\n(?:.*\n)*?\s*Latency: \d+ usec, configured (\d+) usec)");
  ASSERT_TRUE(std::regex_search(*sources, m, configured)) << *sources;
  EXPECT_EQ(std::stoul(m[1]), 100000u);
}

TEST_F(PulseFixture, StartSucceedsOnlyOnceTheServerHasUncorkedTheStream) {
  ManualClock clock;
  auto timed = pulse::make_pulse_layer({daemon().server(), 1000ms, "vl-capture-test", &clock});
  auto silent = build_mic_stream(*timed);
  ASSERT_TRUE(silent);
  // The server still holds its socket open but answers nothing.
  daemon().pause();
  auto started = std::async(std::launch::async, [&] { return silent->start(); });
  while (started.wait_for(20ms) != std::future_status::ready) clock.advance(250ms);
  daemon().resume();
  auto result = started.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to start record stream: Timeout");

  auto running = build_mic_stream(*timed);
  ASSERT_TRUE(running);
  ASSERT_TRUE(running->start().has_value());
  auto outputs = daemon().pactl_output({"list", "source-outputs"});
  ASSERT_TRUE(outputs.has_value());
  EXPECT_NE(outputs->find("Corked: no"), std::string::npos) << *outputs;
}

TEST_F(PulseFixture, StreamThatStopsDeliveringFor2sIsReopened) {
  ManualClock clock;
  layer = pulse::make_pulse_layer({daemon().server(), 5000ms, "vl-capture-test", &clock});
  auto handle = start_mic_capture(*layer, {DeviceChoice::Default{}}, sink(), {&clock, {}});
  ASSERT_TRUE(handle.has_value()) << handle.error().text();
  ASSERT_FALSE(collect(1600).empty());  // running: its Started went by with the samples

  // Suspended, the source sends nothing, while the stream and its socket stay as they were.
  ASSERT_TRUE(daemon().pactl({"suspend-source", "mic", "1"}));
  std::optional<CaptureEvent> notice;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!notice && std::chrono::steady_clock::now() < give_up) {
    clock.advance(250ms);
    auto e = events.second.recv_until(steady_clock().now() + 20ms, steady_clock());
    if (e && !std::holds_alternative<Samples>(*e)) notice = e;
  }
  ASSERT_TRUE(notice && std::holds_alternative<Reopened>(*notice));
  EXPECT_EQ(std::get<Reopened>(*notice).device, kSineSource);

  ASSERT_TRUE(daemon().pactl({"suspend-source", "mic", "0"}));
  expect_tone_at(collect(16000), 440);
}

}  // namespace
}  // namespace vl::capture
