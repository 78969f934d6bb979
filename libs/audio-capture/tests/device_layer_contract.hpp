#pragma once
// What every device layer does with a real sound system: the private PulseAudio daemon of
// tests/support, a null sink "Speakers" and a 440 Hz float32 sine source "Sine source at 440 Hz"
// (the microphone), reached by the layer as the system's own devices. A backend's test instantiates
// the suite with a rig: its daemon, how to open its layer, how a lecture names the sine source, and
// the texts and habits of that system. CaptureLayerTest holds the event helpers that the
// backends' own tests use too.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vl/capture/devices.hpp"
#include "vl/capture/supervisor.hpp"
#include "vl/testing/pulse_daemon.hpp"

namespace vl::capture {

inline constexpr const char* kSineSource = "Sine source at 440 Hz";

class CaptureLayerTest : public ::testing::Test {
 protected:
  std::pair<Sender<CaptureEvent>, Receiver<CaptureEvent>> events = make_channel<CaptureEvent>();
  std::vector<CaptureEvent> notices;  // what collect() passed over

  // "Started Failed Stopped", for a failure's message.
  static std::string kinds(const std::vector<CaptureEvent>& seen) {
    static constexpr const char* names[] = {"Samples", "Started", "Reopened", "Failed", "Stopped"};
    std::string out;
    for (const auto& e : seen) out += std::string(out.empty() ? "" : " ") + names[e.index()];
    return out;
  }

  CaptureEventSink sink() {
    return CaptureEventSink([tx = events.first](CaptureEvent e) { tx.send(std::move(e)); });
  }
  std::optional<CaptureEvent> next(std::chrono::seconds guard = std::chrono::seconds(20)) {
    return events.second.recv_until(steady_clock().now() + guard, steady_clock());
  }
  // The next event that is not Samples, moving `clock` by `step` whenever the supervisor waits on
  // it. Gives up after 60 s of real time (a guard against a hang).
  std::optional<CaptureEvent> next_notice_advancing(ManualClock& clock, Duration step) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      if (clock.waiters() > 0) clock.advance(step);
      auto e = events.second.recv_until(steady_clock().now() + std::chrono::milliseconds(5), steady_clock());
      if (e && !std::holds_alternative<Samples>(*e)) return e;
    }
    return std::nullopt;
  }
  // Non-Samples events until Stopped, moving the clock as next_notice_advancing does.
  std::vector<CaptureEvent> notices_until_stopped(ManualClock& clock) {
    std::vector<CaptureEvent> seen;
    while (auto e = next_notice_advancing(clock, std::chrono::seconds(2))) {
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
  // Notices into `notices` until Stopped.
  void notices_through_stopped() {
    while (auto e = next()) {
      if (!std::holds_alternative<Samples>(*e)) notices.push_back(*e);
      if (std::holds_alternative<Stopped>(*e)) break;
    }
  }
  // `count` samples, after dropping the first `skip` (the stream settling); the notices that come
  // meanwhile go to `notices`.
  std::vector<std::int16_t> collect(std::size_t count, std::size_t skip = 1600) {
    std::vector<std::int16_t> out;
    while (out.size() < count + skip) {
      auto e = next();
      if (!e) break;
      if (auto* s = std::get_if<Samples>(&*e)) {
        out.insert(out.end(), s->samples.begin(), s->samples.end());
      } else {
        notices.push_back(*e);
      }
    }
    if (out.size() < count + skip) return {};
    return {out.begin() + static_cast<std::ptrdiff_t>(skip), out.begin() + static_cast<std::ptrdiff_t>(skip + count)};
  }
};

// Amplitude of the sine at `hz` that fits `x` best (16 kHz samples, least squares).
inline double amplitude_at(const std::vector<std::int16_t>& x, double hz) {
  double s = 0, c = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0;
    s += x[i] * std::sin(w);
    c += x[i] * std::cos(w);
  }
  return 2 * std::hypot(s, c) / static_cast<double>(x.size());
}

inline double rms(const std::vector<std::int16_t>& x) {
  double sum = 0;
  for (auto v : x) sum += double(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

// Whether `x` is the tone at `hz`: its fitted sine carries nearly all the power, and no nearby
// frequency fits as well.
inline bool tone_at(const std::vector<std::int16_t>& x, double hz) {
  const double a = amplitude_at(x, hz);
  if (a <= 100.0 || std::abs(a / std::sqrt(2.0) - rms(x)) > rms(x) * 0.05) return false;
  for (double off : {hz - 50, hz + 50, hz * 2}) {
    if (amplitude_at(x, off) >= a * 0.05) return false;
  }
  return true;
}

// A second of the tone. Where the system's own driver may lose sound on a busy machine before the
// layer is handed it (a break spoils the fit of the stretch it falls in; at a load of 50 and more
// two in one second happen), the second is judged an eighth at a time and six clean eighths of
// eight still show the tone, its rate and its level (an eighth resolves 8 Hz); otherwise it is
// judged whole. The layer's own losses are each backend's cases, judged sample by sample.
inline void expect_tone_at(const std::vector<std::int16_t>& x, double hz, bool drops_packets = false) {
  ASSERT_EQ(x.size(), 16000u);
  if (!drops_packets) {
    EXPECT_TRUE(tone_at(x, hz));
    return;
  }
  int clean = 0;
  for (std::size_t e = 0; e < 8; ++e) {
    clean += tone_at({x.begin() + static_cast<std::ptrdiff_t>(e * 2000), x.begin() + static_cast<std::ptrdiff_t>((e + 1) * 2000)}, hz);
  }
  EXPECT_GE(clean, 6);
}

struct CaptureLayerRig {
  std::shared_ptr<void> running;              // kept until the test ends
  vl::testing::PulseDaemon* daemon = nullptr;  // the sound server behind the layer, up and answering
  // A layer on the daemon; with a clock, the layer's own timeouts and watches run on it.
  std::function<std::unique_ptr<DeviceLayer>(const Clock* clock)> open;
  DeviceChoice microphone;   // the sine source, as a lecture's settings choose it
  std::string gone_reason;   // why a reopen fails while the sine source is gone
  bool drops_packets = false;
};

struct CaptureLayerBackend {
  std::string name;
  std::function<CaptureLayerRig()> make;
};

class CaptureLayerContract : public CaptureLayerTest, public ::testing::WithParamInterface<CaptureLayerBackend> {
 protected:
  void SetUp() override {
    rig = GetParam().make();
    ASSERT_TRUE(rig.daemon && rig.daemon->running()) << "the daemon did not come up";
    layer = rig.open(nullptr);
  }
  void expect_tone(const std::vector<std::int16_t>& x) { expect_tone_at(x, 440, rig.drops_packets); }

  CaptureLayerRig rig;
  std::unique_ptr<DeviceLayer> layer;
};

inline std::string backend_name(const ::testing::TestParamInfo<CaptureLayerBackend>& info) { return info.param.name; }

TEST_P(CaptureLayerContract, ListsTheSineSourceAsTheOneDefaultInputBesideADefaultOutput) {
  auto listed = list_input_devices(*layer);
  auto sine = std::find_if(listed.begin(), listed.end(), [](const auto& d) { return d.name == kSineSource; });
  ASSERT_NE(sine, listed.end());
  EXPECT_FALSE(sine->recommended);  // no HD Audio bus, no keyword
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const auto& d) { return d.is_default; }), 1);
  auto input = layer->default_input();
  ASSERT_TRUE(input);
  EXPECT_EQ(input->flow(), DataFlow::Capture);
  auto marked = std::find_if(listed.begin(), listed.end(), [](const auto& d) { return d.is_default; });
  ASSERT_NE(marked, listed.end());
  EXPECT_EQ(marked->id, input->endpoint_id());

  auto output = default_output_device(*layer);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ((*output)->flow(), DataFlow::Render);
}

TEST_P(CaptureLayerContract, MicrophoneAt48kFloatBecomes16kMonoWithTheTone) {
  auto device = resolve_input_device(*layer, rig.microphone);
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ((*device)->default_format(), (DeviceFormat{48000, 1, SampleFormat::F32}));

  auto handle = start_mic_capture(*layer, rig.microphone, sink());
  ASSERT_TRUE(handle.has_value()) << handle.error().text();
  expect_tone(collect(16000));
  handle->stop();
  notices_through_stopped();
  // Started may come after the first samples; Stopped comes last.
  ASSERT_EQ(notices.size(), 2u) << kinds(notices);
  ASSERT_TRUE(std::holds_alternative<Started>(notices[0]));
  EXPECT_EQ(std::get<Started>(notices[0]).device, kSineSource);
  EXPECT_TRUE(std::holds_alternative<Stopped>(notices[1]));
}

// A source that is slow to deliver its first data (here one the sound server holds suspended) is
// waited for the start limit, not the 2 s silence limit: reopening it would only start the wait
// again. One slower than the start limit is a lost device. Time jumps on the layer's own clock.
TEST_P(CaptureLayerContract, FirstDataIsAwaitedForTheStartLimitNotTheSilenceLimit) {
  struct Resume {  // the source runs again however the row ends (a daemon may serve later tests)
    vl::testing::PulseDaemon& daemon;
    ~Resume() { daemon.pactl({"suspend-source", "mic", "0"}); }
  };
  const struct Row {
    Duration jump;
    bool reopened;
  } rows[] = {{std::chrono::seconds(3), false}, {std::chrono::seconds(11), true}};
  for (const auto& row : rows) {
    ManualClock clock;
    layer = rig.open(&clock);
    notices.clear();
    ASSERT_TRUE(rig.daemon->pactl({"suspend-source", "mic", "1"}));
    Resume resume{*rig.daemon};
    auto handle = start_mic_capture(*layer, rig.microphone, sink());
    ASSERT_TRUE(handle.has_value()) << handle.error().text();
    clock.advance(row.jump);  // the stream took its start time before start_mic_capture returned
    if (row.reopened) {
      auto started = next_notice();
      ASSERT_TRUE(started && std::holds_alternative<Started>(*started));
      auto reopened = next_notice();
      ASSERT_TRUE(reopened && std::holds_alternative<Reopened>(*reopened)) << row.jump.count();
    } else {
      // The capture thread looks at the clock when its wait ends, at most 2 s of real time later.
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
    ASSERT_TRUE(rig.daemon->pactl({"suspend-source", "mic", "0"}));
    ASSERT_FALSE(collect(1600).empty());
    handle->stop();
    notices_through_stopped();
    EXPECT_EQ(kinds(notices), row.reopened ? "Stopped" : "Started Stopped") << row.jump.count();
  }
}

// The system's sound server takes the source away and puts it back.
TEST_P(CaptureLayerContract, SourceThatGoesAwayIsReopenedThenGivenUpAndFoundAgain) {
  ManualClock clock;
  auto handle = start_mic_capture(*layer, rig.microphone, sink(), {&clock, {}});
  ASSERT_TRUE(handle.has_value()) << handle.error().text();
  ASSERT_FALSE(collect(1600).empty());
  ASSERT_TRUE(rig.daemon->unload_mic());

  // The stream ends (or goes quiet for 2 s); the supervisor runs its quick schedule, each attempt
  // failing on the source that is no longer there. Time moves whenever the supervisor waits.
  auto seen = notices_until_stopped(clock);
  ASSERT_EQ(notices.size(), 1u) << kinds(notices);  // passed over while the tone came
  EXPECT_TRUE(std::holds_alternative<Started>(notices[0]));
  ASSERT_EQ(seen.size(), 2u) << kinds(seen);
  ASSERT_TRUE(std::holds_alternative<Failed>(seen[0]));
  EXPECT_EQ(std::get<Failed>(seen[0]).message, "capture stopped, could not reopen: " + rig.gone_reason);
  EXPECT_TRUE(std::holds_alternative<Stopped>(seen[1]));

  // The source returns: a silent attempt finds it, and the tone comes again. A source just loaded
  // again settles for longer than one that ran all along.
  ASSERT_TRUE(rig.daemon->load_mic());
  auto back = next_notice_advancing(clock, std::chrono::seconds(5));
  ASSERT_TRUE(back && std::holds_alternative<Reopened>(*back));
  EXPECT_EQ(std::get<Reopened>(*back).device, kSineSource);
  expect_tone(collect(16000, 8000));
}

}  // namespace vl::capture
