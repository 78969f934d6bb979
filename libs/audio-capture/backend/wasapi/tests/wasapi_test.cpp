// The WASAPI layer under Wine, whose audio driver plays the part of the audio engine against a
// private PulseAudio daemon (tests/support): a null sink "Speakers" and a 440 Hz float32 sine
// source "Sine source at 440 Hz". Wine lists the daemon's sources (monitors too) as capture
// endpoints, plus one "PulseAudio" endpoint that follows the daemon's default; it gives no device
// enumerator name, reports no failure code when a source goes away (its stream just stops), and
// has no loopback capture. The failure codes and formats Wine cannot produce are checked on the
// layer's mapping alone.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "vl/capture/devices.hpp"
#include "vl/capture/supervisor.hpp"
#include "vl/capture/wasapi/wasapi_layer.hpp"
#include "vl/testing/pulse_daemon.hpp"
#include "default_render_watch.hpp"
#include "wasapi_codes.hpp"

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <objbase.h>

namespace vl::capture {
namespace {

using namespace std::chrono_literals;
using wasapi::Delivery;

constexpr const char* kSine = "Sine source at 440 Hz";

TEST(WasapiCodes, FailureCodesAreTheirStreamConditions) {
  struct Row {
    HRESULT code;
    StreamCondition condition;
    bool ends;
  };
  const Row rows[] = {
      {AUDCLNT_E_DEVICE_INVALIDATED, StreamCondition::DeviceNotAvailable, true},
      {AUDCLNT_E_ENDPOINT_CREATE_FAILED, StreamCondition::DeviceNotAvailable, true},
      {AUDCLNT_E_RESOURCES_INVALIDATED, StreamCondition::ConfigInvalidated, true},
      {AUDCLNT_E_DEVICE_IN_USE, StreamCondition::DeviceBusy, false},
      {AUDCLNT_E_SERVICE_NOT_RUNNING, StreamCondition::HostUnavailable, false},
      {E_INVALIDARG, StreamCondition::InvalidArgument, false},
      {E_ACCESSDENIED, StreamCondition::PermissionDenied, false},
      {E_OUTOFMEMORY, StreamCondition::ResourceLimit, false},
      {AUDCLNT_E_UNSUPPORTED_FORMAT, StreamCondition::ConfigNotSupported, false},
      {E_NOTIMPL, StreamCondition::OperationNotSupported, false},
      {AUDCLNT_E_BUFFER_ERROR, StreamCondition::BackendUnclassified, false},
      {E_FAIL, StreamCondition::Other, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(wasapi::condition_of(row.code), row.condition) << std::hex << row.code;
    EXPECT_EQ(wasapi::ends_stream(row.code), row.ends) << std::hex << row.code;
  }
}

// Which default changes move a loopback stream: only the console role's render endpoint becoming
// another (or none). Wine's driver has no loopback, so the stream's reopen on it is not seen here.
TEST(WasapiCodes, OnlyANewDefaultRenderEndpointMovesLoopback) {
  const struct Row {
    EDataFlow flow;
    ERole role;
    const wchar_t* id;
    bool moves;
  } rows[] = {
      {eRender, eConsole, L"{0.0.0.00000000}.{b}", true},    {eRender, eConsole, nullptr, true},
      {eRender, eConsole, L"{0.0.0.00000000}.{a}", false},   {eRender, eMultimedia, L"{0.0.0.00000000}.{b}", false},
      {eRender, eCommunications, L"{0.0.0.00000000}.{b}", false}, {eCapture, eConsole, L"{0.0.1.00000000}.{b}", false},
  };
  for (const auto& row : rows) {
    auto* watch = new wasapi::DefaultRenderWatch(L"{0.0.0.00000000}.{a}");
    ASSERT_NE(watch->changed(), nullptr);
    EXPECT_EQ(watch->OnDefaultDeviceChanged(row.flow, row.role, row.id), S_OK);
    EXPECT_EQ(WaitForSingleObject(watch->changed(), 0) == WAIT_OBJECT_0, row.moves) << row.flow << " " << row.role;
    watch->OnDeviceRemoved(L"{0.0.0.00000000}.{a}");  // the loss itself is the stream's to report
    watch->OnDeviceStateChanged(L"{0.0.0.00000000}.{a}", DEVICE_STATE_UNPLUGGED);
    EXPECT_EQ(WaitForSingleObject(watch->changed(), 0) == WAIT_OBJECT_0, row.moves);
    IMMNotificationClient* client = nullptr;
    ASSERT_EQ(watch->QueryInterface(__uuidof(IMMNotificationClient), reinterpret_cast<void**>(&client)), S_OK);
    EXPECT_EQ(client->Release(), 1u);
    EXPECT_EQ(watch->Release(), 0u);
  }
}

WAVEFORMATEXTENSIBLE extensible(WORD bits, WORD valid, bool is_float, WORD channels = 2, DWORD rate = 48000) {
  WAVEFORMATEXTENSIBLE w{};
  w.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  w.Format.nChannels = channels;
  w.Format.nSamplesPerSec = rate;
  w.Format.wBitsPerSample = bits;
  w.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  w.Format.cbSize = 22;
  w.Samples.wValidBitsPerSample = valid;
  w.SubFormat = GUID{is_float ? 3u : 1u, 0, 0x10, {0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71}};
  return w;
}

TEST(WasapiCodes, MixFormatsMapToSampleFormatsAndBack) {
  struct Row {
    WAVEFORMATEXTENSIBLE wave;
    std::optional<SampleFormat> format;
  };
  WAVEFORMATEXTENSIBLE unknown = extensible(32, 32, false);
  unknown.SubFormat.Data1 = 0x92;  // a compressed subtype
  WAVEFORMATEXTENSIBLE plain_pcm16 = extensible(16, 16, false, 1, 16000);
  plain_pcm16.Format.wFormatTag = WAVE_FORMAT_PCM;
  plain_pcm16.Format.cbSize = 0;
  const Row rows[] = {
      {extensible(32, 32, true), SampleFormat::F32},  {extensible(64, 64, true), SampleFormat::F64},
      {extensible(16, 16, false), SampleFormat::I16}, {extensible(32, 24, false), SampleFormat::I24},
      {extensible(32, 32, false), SampleFormat::I32}, {extensible(8, 8, false), SampleFormat::U8},
      {plain_pcm16, SampleFormat::I16},               {extensible(24, 24, false), std::nullopt},
      {unknown, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto got = wasapi::format_of(row.wave.Format);
    ASSERT_EQ(got.has_value(), row.format.has_value()) << row.wave.Format.wBitsPerSample;
    if (!got) continue;
    EXPECT_EQ(got->format, *row.format);
    EXPECT_EQ(got->rate, row.wave.Format.nSamplesPerSec);
    EXPECT_EQ(got->channels, row.wave.Format.nChannels);
    // The format built for a stream maps back to what was asked, with the container and valid bits.
    const auto built = wasapi::wave_format_for(*got, 0);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(wasapi::format_of(built->Format), got);
    EXPECT_EQ(built->Format.nBlockAlign, got->channels * sample_bytes(got->format));
  }
  for (auto format : {SampleFormat::I8, SampleFormat::I64, SampleFormat::U16, SampleFormat::U24, SampleFormat::U32,
                      SampleFormat::U64, SampleFormat::Other}) {
    EXPECT_FALSE(wasapi::wave_format_for({48000, 2, format}, 0).has_value()) << static_cast<int>(format);
  }
}

// One daemon for the whole run: Wine's driver learns the devices once per process, and does not
// come back to a server that it saw go away (the test that takes the microphone away comes last).
// The run also holds an enumerator of its own: once the
// last one has gone, Wine unloads its audio module, and a later enumerator cannot be made
// (REGDB_E_CLASSNOTREG), while each test makes a layer of its own (the program makes one for its
// whole life).
struct WasapiFixture : ::testing::TestWithParam<Delivery> {
  static inline vl::testing::PulseDaemon* daemon = nullptr;
  static inline CO_MTA_USAGE_COOKIE apartment{};
  static inline IMMDeviceEnumerator* kept = nullptr;
  std::unique_ptr<DeviceLayer> layer;
  std::pair<Sender<CaptureEvent>, Receiver<CaptureEvent>> events = make_channel<CaptureEvent>();
  std::vector<CaptureEvent> notices;  // what collect() passed over

  static void SetUpTestSuite() {
    daemon = new vl::testing::PulseDaemon();
    CoIncrementMTAUsage(&apartment);
    CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                     reinterpret_cast<void**>(&kept));
  }
  static void TearDownTestSuite() {
    if (kept) std::exchange(kept, nullptr)->Release();
    CoDecrementMTAUsage(apartment);
    delete std::exchange(daemon, nullptr);
  }

  void SetUp() override {
    ASSERT_TRUE(daemon->running()) << "no daemon: is PULSE_SERVER set to unix:<folder>/native?";
    layer = wasapi::make_wasapi_layer({GetParam()});
  }
  CaptureEventSink sink() {
    return CaptureEventSink([tx = events.first](CaptureEvent e) { tx.send(std::move(e)); });
  }
  std::optional<CaptureEvent> next(std::chrono::seconds guard = 20s) {
    return events.second.recv_until(steady_clock().now() + guard, steady_clock());
  }
  // The next event that is not Samples, moving `clock` by `step` whenever the supervisor waits on
  // it. Gives up after 60 s of real time (a guard against a hang).
  std::optional<CaptureEvent> next_notice_advancing(ManualClock& clock, Duration step) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < give_up) {
      if (clock.waiters() > 0) clock.advance(step);
      auto e = events.second.recv_until(steady_clock().now() + 5ms, steady_clock());
      if (e && !std::holds_alternative<Samples>(*e)) return e;
    }
    return std::nullopt;
  }
  // `count` samples, after dropping the first `skip` (the stream settling).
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

// Whether `x` is the tone at `hz`: its fitted sine carries nearly all the power, and no nearby
// frequency fits as well.
bool tone_at(const std::vector<std::int16_t>& x, double hz) {
  const double a = amplitude_at(x, hz);
  if (a <= 100.0 || std::abs(a / std::sqrt(2.0) - rms(x)) > rms(x) * 0.05) return false;
  for (double off : {hz - 50, hz + 50, hz * 2}) {
    if (amplitude_at(x, off) >= a * 0.05) return false;
  }
  return true;
}

// A second of the tone, judged an eighth of a second at a time: Wine's driver drops a packet now
// and then on a busy machine (the stream reports it as a gap), which spoils the fit of the eighth it
// falls in; at a load of 50 and more two drops in one second happen. Six clean eighths of eight
// still show the tone, its rate and its level (an eighth resolves 8 Hz).
void expect_tone_at(const std::vector<std::int16_t>& x, double hz) {
  ASSERT_EQ(x.size(), 16000u);
  int clean = 0;
  for (std::size_t e = 0; e < 8; ++e) {
    clean += tone_at({x.begin() + static_cast<std::ptrdiff_t>(e * 2000), x.begin() + static_cast<std::ptrdiff_t>((e + 1) * 2000)}, hz);
  }
  EXPECT_GE(clean, 6);
}

TEST_P(WasapiFixture, ListsTheActiveCaptureEndpointsWithTheDefaultMarked) {
  auto listed = list_input_devices(*layer);
  auto sine = std::find_if(listed.begin(), listed.end(), [](const auto& d) { return d.name == kSine; });
  ASSERT_NE(sine, listed.end());
  EXPECT_EQ(sine->id.rfind("{0.0.1.00000000}.{", 0), 0u) << sine->id;  // a capture endpoint's ID
  EXPECT_FALSE(sine->recommended);
  auto defaults = std::count_if(listed.begin(), listed.end(), [](const auto& d) { return d.is_default; });
  EXPECT_EQ(defaults, 1);
  auto input = layer->default_input();
  ASSERT_TRUE(input);
  EXPECT_EQ(input->flow(), DataFlow::Capture);
  auto marked = std::find_if(listed.begin(), listed.end(), [](const auto& d) { return d.is_default; });
  EXPECT_EQ(marked->id, input->endpoint_id());
  EXPECT_EQ(input->on_hd_audio_bus(), false);  // Wine gives no enumerator name

  auto output = default_output_device(*layer);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ((*output)->flow(), DataFlow::Render);
  EXPECT_EQ((*output)->endpoint_id()->rfind("{0.0.0.00000000}.{", 0), 0u);
}

TEST_P(WasapiFixture, MicrophoneAt48kFloatBecomes16kMonoWithTheTone) {
  const DeviceChoice sine = DeviceChoice::named(kSine, {DeviceChoice::Default{}});
  auto device = resolve_input_device(*layer, sine);
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ((*device)->default_format(), (DeviceFormat{48000, 1, SampleFormat::F32}));

  auto handle = start_mic_capture(*layer, sine, sink());
  ASSERT_TRUE(handle.has_value()) << handle.error().text();
  expect_tone_at(collect(16000), 440);
  handle->stop();
  while (auto e = next()) {
    if (!std::holds_alternative<Samples>(*e)) notices.push_back(*e);
    if (std::holds_alternative<Stopped>(*e)) break;
  }
  ASSERT_EQ(notices.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<Started>(notices[0]));
  EXPECT_EQ(std::get<Started>(notices[0]).device, kSine);
  EXPECT_TRUE(std::holds_alternative<Stopped>(notices[1]));
}

// The silence watch on a stream that has not delivered yet: a first packet slower than the silence
// limit is a start (Wine's polled streams take close to 2 s for theirs), one slower than the start
// limit a device that never came. Time jumps on the layer's own clock before the first packet.
TEST_P(WasapiFixture, FirstPacketIsAwaitedForTheStartLimitNotTheSilenceLimit) {
  const struct Row {
    Duration jump;
    bool reopened;
  } rows[] = {{3s, false}, {11s, true}};
  for (const auto& row : rows) {
    ManualClock clock;
    layer = wasapi::make_wasapi_layer({.delivery = GetParam(), .clock = &clock});
    notices.clear();
    const DeviceChoice sine = DeviceChoice::named(kSine, {DeviceChoice::Default{}});
    auto handle = start_mic_capture(*layer, sine, sink());
    ASSERT_TRUE(handle.has_value()) << handle.error().text();
    clock.advance(row.jump);  // the stream took its start time before start_capture returned
    ASSERT_FALSE(collect(1600).empty());
    handle->stop();
    while (auto e = next()) {
      if (!std::holds_alternative<Samples>(*e)) notices.push_back(*e);
      if (std::holds_alternative<Stopped>(*e)) break;
    }
    ASSERT_EQ(notices.size(), row.reopened ? 3u : 2u) << row.jump.count();
    EXPECT_TRUE(std::holds_alternative<Started>(notices.front()));
    if (row.reopened) {
      EXPECT_TRUE(std::holds_alternative<Reopened>(notices[1]));
    }
    EXPECT_TRUE(std::holds_alternative<Stopped>(notices.back()));
  }
}

TEST_P(WasapiFixture, ComputerSoundAsksForLoopbackOfTheDefaultRenderEndpoint) {
  // Wine's driver takes the loopback flag but has no capture client for a render endpoint: the
  // open fails at that step, with the engine's code, and no event is delivered.
  auto handle = start_system_capture(*layer, sink());
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().text().rfind("audio backend: Failed to get capture client: ", 0), 0u) << handle.error().text();
  EXPECT_FALSE(events.second.try_recv().has_value());
}

TEST_P(WasapiFixture, SourceThatGoesAwayIsReopenedThenGivenUpAndFoundAgain) {
  ManualClock clock;
  const DeviceChoice sine = DeviceChoice::named(kSine, {DeviceChoice::Default{}});
  auto handle = start_mic_capture(*layer, sine, sink(), {&clock, {}});
  ASSERT_TRUE(handle.has_value()) << handle.error().text();
  ASSERT_FALSE(collect(1600).empty());
  ASSERT_TRUE(daemon->unload_mic());

  // The stream goes quiet; after 2 s the layer reports the device gone and the supervisor runs
  // its quick schedule, each attempt failing on the source that is no longer there.
  std::vector<CaptureEvent> seen;
  while (auto e = next_notice_advancing(clock, 2s)) {
    seen.push_back(*e);
    if (std::holds_alternative<Stopped>(*e)) break;
  }
  ASSERT_EQ(notices.size(), 1u);  // passed over while the tone came
  EXPECT_TRUE(std::holds_alternative<Started>(notices[0]));
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<Failed>(seen[0]));
  // Wine's driver refuses a stream on the missing source with AUDCLNT_E_ENDPOINT_CREATE_FAILED.
  EXPECT_EQ(std::get<Failed>(seen[0]).message,
            "capture stopped, could not reopen: audio backend: Failed to initialize audio client: " +
                wasapi::system_text(AUDCLNT_E_ENDPOINT_CREATE_FAILED));
  EXPECT_TRUE(std::holds_alternative<Stopped>(seen[1]));

  // The source returns: a silent attempt finds it, and the tone comes again.
  ASSERT_TRUE(daemon->load_mic());
  auto back = next_notice_advancing(clock, 5s);
  ASSERT_TRUE(back && std::holds_alternative<Reopened>(*back));
  EXPECT_EQ(std::get<Reopened>(*back).device, kSine);
  // A source just loaded again settles for longer than one that ran all along.
  expect_tone_at(collect(16000, 8000), 440);
}

INSTANTIATE_TEST_SUITE_P(Delivery, WasapiFixture, ::testing::Values(Delivery::Event, Delivery::Polling),
                         [](const auto& run) { return run.param == Delivery::Event ? "Event" : "Polling"; });

}  // namespace
}  // namespace vl::capture
