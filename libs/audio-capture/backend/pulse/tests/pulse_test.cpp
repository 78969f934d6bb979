// Integration tests against a private PulseAudio daemon: a null sink "Speakers" (its monitor is
// the computer's sound) and a 440 Hz float32 sine source (the microphone), from tests/support.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <numbers>
#include <regex>
#include <thread>

#include "../src/input_source.hpp"
#include "../src/stream_probe.hpp"
#include "vl/capture/devices.hpp"
#include "vl/capture/pulse/pulse_layer.hpp"
#include "vl/capture/supervisor.hpp"
#include "vl/testing/pulse_daemon.hpp"

namespace vl::capture {
namespace {

using namespace std::chrono_literals;

struct PulseFixture : ::testing::Test {
  vl::testing::PulseDaemon daemon;
  std::unique_ptr<DeviceLayer> layer;
  std::pair<Sender<CaptureEvent>, Receiver<CaptureEvent>> events = make_channel<CaptureEvent>();

  void SetUp() override {
    ASSERT_TRUE(daemon.running());
    layer = pulse::make_pulse_layer({daemon.server(), 5000ms, "vl-capture-test"});
    // The daemon needs a moment to open its socket: poll it (this waits for a process, not a timer).
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!layer->input_devices()) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the daemon did not come up";
      std::this_thread::sleep_for(20ms);
    }
  }

  CaptureEventSink sink() {
    return CaptureEventSink([tx = events.first](CaptureEvent e) { tx.send(std::move(e)); });
  }
  std::optional<CaptureEvent> next(std::chrono::seconds guard = 20s) {
    return events.second.recv_until(steady_clock().now() + guard, steady_clock());
  }
  // The next event that is not Samples, moving `clock` by `step` whenever the supervisor waits
  // on it. Gives up after 60 s of real time (a guard against a hang).
  std::optional<CaptureEvent> next_notice_advancing(ManualClock& clock, Duration step) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < give_up) {
      if (clock.waiters() > 0) clock.advance(step);
      auto e = events.second.try_recv();
      if (!e) {
        std::this_thread::yield();
        continue;
      }
      if (!std::holds_alternative<Samples>(*e)) return e;
    }
    return std::nullopt;
  }
  // Non-Samples events until Stopped, moving the clock as next_notice_advancing does.
  std::vector<CaptureEvent> notices_until_stopped(ManualClock& clock) {
    std::vector<CaptureEvent> seen;
    while (auto e = next_notice_advancing(clock, 2s)) {
      seen.push_back(*e);
      if (std::holds_alternative<Stopped>(*e)) break;
    }
    return seen;
  }
  // The next event that is not Samples.
  std::optional<CaptureEvent> next_notice() {
    while (auto e = next()) {
      if (!std::holds_alternative<Samples>(*e)) return e;
    }
    return std::nullopt;
  }
  // `count` samples, after dropping the first `skip` (the stream settling).
  std::vector<std::int16_t> collect(std::size_t count, std::size_t skip = 1600) {
    std::vector<std::int16_t> out;
    while (out.size() < count + skip) {
      auto e = next();
      if (!e) break;
      if (auto* s = std::get_if<Samples>(&*e)) out.insert(out.end(), s->samples.begin(), s->samples.end());
    }
    if (out.size() < count + skip) return {};
    return {out.begin() + static_cast<std::ptrdiff_t>(skip), out.begin() + static_cast<std::ptrdiff_t>(skip + count)};
  }
};

// Amplitude of the sine at `hz` that fits `x` best (least squares over whole cycles).
double amplitude_at(const std::vector<std::int16_t>& x, double hz) {
  double s = 0, c = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0;
    s += x[i] * std::sin(w);
    c += x[i] * std::cos(w);
  }
  return 2 * std::hypot(s, c) / static_cast<double>(x.size());
}

double rms(const std::vector<std::int16_t>& x) {
  double sum = 0;
  for (auto v : x) sum += double(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

// The tone is at `hz` when its fitted sine carries nearly all the power, and no nearby frequency
// fits as well.
void expect_tone_at(const std::vector<std::int16_t>& x, double hz) {
  ASSERT_EQ(x.size(), 16000u);
  const double a = amplitude_at(x, hz);
  EXPECT_GT(a, 100.0);
  EXPECT_NEAR(a / std::sqrt(2.0), rms(x), rms(x) * 0.05);
  for (double off : {hz - 50, hz + 50, hz * 2}) EXPECT_LT(amplitude_at(x, off), a * 0.05) << off;
}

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

TEST_F(PulseFixture, ListsSourcesWithoutMonitors) {
  auto listed = list_input_devices(*layer);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Sine source at 440 Hz");
  EXPECT_EQ(listed[0].id, "mic");
  EXPECT_TRUE(listed[0].is_default);
  EXPECT_FALSE(listed[0].recommended);  // no HD Audio bus, no keyword
  auto output = default_output_device(*layer);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ((*output)->name(), "Speakers");
  EXPECT_EQ((*output)->flow(), DataFlow::Render);
}

TEST_F(PulseFixture, MicrophoneAt48kFloatBecomes16kMonoWithTheTone) {
  auto format = (*resolve_input_device(*layer, {DeviceChoice::Default{}}))->default_format();
  ASSERT_TRUE(format.has_value());
  EXPECT_EQ(*format, (DeviceFormat{48000, 1, SampleFormat::F32}));

  auto handle = start_mic_capture(*layer, {DeviceChoice::Default{}}, sink());
  ASSERT_TRUE(handle.has_value()) << handle.error().text();
  expect_tone_at(collect(16000), 440);
  handle->stop();
  auto last = next_notice();
  ASSERT_TRUE(last.has_value());
  // Started may come after the first samples; Stopped comes last.
  if (std::holds_alternative<Started>(*last)) {
    EXPECT_EQ(std::get<Started>(*last).device, "Sine source at 440 Hz");
    last = next_notice();
  }
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(std::holds_alternative<Stopped>(*last));
}

TEST_F(PulseFixture, ComputerSoundComesFromTheDefaultSinksMonitor) {
  ASSERT_TRUE(daemon.pactl({"load-module", "module-sine", "sink=speakers", "frequency=1000"}));
  auto handle = start_system_capture(*layer, sink());
  ASSERT_TRUE(handle.has_value()) << handle.error().text();
  expect_tone_at(collect(16000), 1000);
}

TEST_F(PulseFixture, UnloadedDeviceIsReopenedThenGivenUp) {
  ManualClock clock;
  auto handle = start_mic_capture(*layer, {DeviceChoice::Default{}}, sink(), {&clock, {}});
  ASSERT_TRUE(handle.has_value()) << handle.error().text();
  ASSERT_TRUE(daemon.unload_mic());

  // Only the monitor is left, which is no microphone. Time moves whenever the supervisor waits.
  auto seen = notices_until_stopped(clock);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<Started>(seen[0]));
  ASSERT_TRUE(std::holds_alternative<Failed>(seen[1]));
  EXPECT_EQ(std::get<Failed>(seen[1]).message, "capture stopped, could not reopen: no device: no default input");

  // The microphone returns: a silent attempt finds it.
  ASSERT_TRUE(daemon.load_mic());
  auto back = next_notice_advancing(clock, 5s);
  ASSERT_TRUE(back && std::holds_alternative<Reopened>(*back));
  EXPECT_EQ(std::get<Reopened>(*back).device, "Sine source at 440 Hz");
}

TEST_F(PulseFixture, ComputerSoundFollowsANewDefaultSink) {
  ASSERT_TRUE(daemon.pactl({"load-module", "module-null-sink", "sink_name=headphones",
                            "sink_properties=device.description=Headphones", "rate=44100"}));
  auto handle = start_system_capture(*layer, sink());
  ASSERT_TRUE(handle.has_value()) << handle.error().text();
  auto started = next_notice();
  ASSERT_TRUE(started && std::holds_alternative<Started>(*started));
  EXPECT_EQ(std::get<Started>(*started).device, "Speakers");

  ASSERT_TRUE(daemon.pactl({"set-default-sink", "headphones"}));
  auto reopened = next_notice();
  ASSERT_TRUE(reopened && std::holds_alternative<Reopened>(*reopened));
  EXPECT_EQ(std::get<Reopened>(*reopened).device, "Headphones");
}

TEST_F(PulseFixture, ServerThatGoesAwayIsALostDevice) {
  ManualClock clock;
  auto handle = start_mic_capture(*layer, {DeviceChoice::Default{}}, sink(), {&clock, {}});
  ASSERT_TRUE(handle.has_value()) << handle.error().text();
  daemon.stop();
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
  auto sources = daemon.pactl_output({"list", "sources"});
  ASSERT_TRUE(sources.has_value());
  std::smatch m;
  const std::regex configured(R"(Name: mic\n(?:.*\n)*?\s*Latency: \d+ usec, configured (\d+) usec)");
  ASSERT_TRUE(std::regex_search(*sources, m, configured)) << *sources;
  EXPECT_EQ(std::stoul(m[1]), 100000u);
}

TEST_F(PulseFixture, StartSucceedsOnlyOnceTheServerHasUncorkedTheStream) {
  ManualClock clock;
  auto timed = pulse::make_pulse_layer({daemon.server(), 1000ms, "vl-capture-test", &clock});
  auto silent = build_mic_stream(*timed);
  ASSERT_TRUE(silent);
  // The server still holds its socket open but answers nothing.
  daemon.pause();
  auto started = std::async(std::launch::async, [&] { return silent->start(); });
  while (started.wait_for(20ms) != std::future_status::ready) clock.advance(250ms);
  daemon.resume();
  auto result = started.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to start record stream: Timeout");

  auto running = build_mic_stream(*timed);
  ASSERT_TRUE(running);
  ASSERT_TRUE(running->start().has_value());
  auto outputs = daemon.pactl_output({"list", "source-outputs"});
  ASSERT_TRUE(outputs.has_value());
  EXPECT_NE(outputs->find("Corked: no"), std::string::npos) << *outputs;
}

TEST_F(PulseFixture, StreamThatStopsDeliveringFor2sIsReopened) {
  ManualClock clock;
  layer = pulse::make_pulse_layer({daemon.server(), 5000ms, "vl-capture-test", &clock});
  auto handle = start_mic_capture(*layer, {DeviceChoice::Default{}}, sink(), {&clock, {}});
  ASSERT_TRUE(handle.has_value()) << handle.error().text();
  ASSERT_FALSE(collect(1600).empty());  // running: its Started went by with the samples

  // Suspended, the source sends nothing, while the stream and its socket stay as they were.
  ASSERT_TRUE(daemon.pactl({"suspend-source", "mic", "1"}));
  std::optional<CaptureEvent> notice;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!notice && std::chrono::steady_clock::now() < give_up) {
    clock.advance(250ms);
    auto e = events.second.recv_until(steady_clock().now() + 20ms, steady_clock());
    if (e && !std::holds_alternative<Samples>(*e)) notice = e;
  }
  ASSERT_TRUE(notice && std::holds_alternative<Reopened>(*notice));
  EXPECT_EQ(std::get<Reopened>(*notice).device, "Sine source at 440 Hz");

  ASSERT_TRUE(daemon.pactl({"suspend-source", "mic", "0"}));
  expect_tone_at(collect(16000), 440);
}

}  // namespace
}  // namespace vl::capture
