// The WASAPI layer under Wine, whose audio driver plays the part of the audio engine against a
// private PulseAudio daemon (tests/support): a null sink "Speakers" and a 440 Hz float32 sine
// source "Sine source at 440 Hz". Wine lists the daemon's sources (monitors too) as capture
// endpoints, plus one "PulseAudio" endpoint that follows the daemon's default; it gives no device
// enumerator name, reports no failure code when a source goes away (its stream just stops), and
// has no loopback capture. Besides the device layers' common cases, what is the engine's own: the
// failure codes and formats Wine cannot produce, checked on the layer's mapping alone, the
// endpoint IDs, a capture thread held up, and loopback; and that the daemon's commands, host
// programs Wine starts, leave the process's handles alone.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "vl/capture/devices.hpp"
#include "vl/capture/supervisor.hpp"
#include "vl/capture/wasapi/wasapi_layer.hpp"
#include "vl/testing/pulse_daemon.hpp"
#include "../../../tests/device_layer_contract.hpp"
#include "default_render_watch.hpp"
#include "wasapi_codes.hpp"

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <objbase.h>

namespace vl::capture {
namespace {

using namespace std::chrono_literals;
using wasapi::Delivery;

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
// come back to a server that it saw go away (so the case that takes the microphone away runs in a
// process of its own). The run also holds an enumerator of its own: once the last one has gone,
// Wine unloads its audio module, and a later enumerator cannot be made (REGDB_E_CLASSNOTREG),
// while each test makes a layer of its own (the program makes one for its whole life).
class WineAudio : public ::testing::Environment {
 public:
  static inline vl::testing::PulseDaemon* daemon = nullptr;

  void SetUp() override {
    daemon = new vl::testing::PulseDaemon();
    CoIncrementMTAUsage(&apartment_);
    CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                     reinterpret_cast<void**>(&kept_));
  }
  void TearDown() override {
    if (kept_) std::exchange(kept_, nullptr)->Release();
    CoDecrementMTAUsage(apartment_);
    delete std::exchange(daemon, nullptr);
  }

 private:
  CO_MTA_USAGE_COOKIE apartment_{};
  IMMDeviceEnumerator* kept_ = nullptr;
};
[[maybe_unused]] const auto* const wine_audio = ::testing::AddGlobalTestEnvironment(new WineAudio);

const DeviceChoice kSine = DeviceChoice::named(kSineSource, {DeviceChoice::Default{}});

// The daemon's commands start host programs through Wine, and every handle of this process
// outlives them, whichever thread opened it while they ran: here a second thread keeps opening an
// event, set from the start, and looks at it before it closes it.
TEST(WineAudioDaemon, HostCommandsLeaveEveryHandleOfTheProcessOpen) {
  std::atomic<bool> done{false};
  std::atomic<int> opened{0}, lost{0};
  std::thread churn([&] {
    while (!done) {
      HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
      if (!event) continue;
      ++opened;
      std::this_thread::yield();
      if (WaitForSingleObject(event, 0) != WAIT_OBJECT_0) {
        ++lost;  // closed under it (and its value perhaps taken by another object since)
      } else {
        CloseHandle(event);
      }
    }
  });
  int ran = 0;
  while (ran < 12 && WineAudio::daemon->pactl({"info"})) ++ran;
  done = true;
  churn.join();
  EXPECT_EQ(ran, 12);
  EXPECT_EQ(lost, 0) << "events closed under the thread that opened them, of " << opened;
}

CaptureLayerRig wasapi_rig(Delivery delivery) {
  CaptureLayerRig rig;
  rig.daemon = WineAudio::daemon;
  rig.open = [delivery](const Clock* clock) { return wasapi::make_wasapi_layer({.delivery = delivery, .clock = clock}); };
  // The default is Wine's "PulseAudio" endpoint; the sine source is chosen by its name.
  rig.microphone = kSine;
  // Wine's driver refuses a stream on the missing source with AUDCLNT_E_ENDPOINT_CREATE_FAILED.
  rig.gone_reason = "audio backend: Failed to initialize audio client: " + wasapi::system_text(AUDCLNT_E_ENDPOINT_CREATE_FAILED);
  // Wine's driver reads the sound server on a thread of its own, which a busy machine holds up for
  // a quarter of a second and more while the layer's thread keeps finding nothing to read: what
  // then overflows the driver's buffer comes marked as a discontinuity, what the server dropped
  // meanwhile comes unmarked. The layer's own thread held up is a case of its own below, judged
  // sample by sample.
  rig.drops_packets = true;
  return rig;
}

INSTANTIATE_TEST_SUITE_P(Wasapi, CaptureLayerContract,
                         ::testing::Values(CaptureLayerBackend{"Event", [] { return wasapi_rig(Delivery::Event); }},
                                           CaptureLayerBackend{"Polling", [] { return wasapi_rig(Delivery::Polling); }}),
                         backend_name);

struct WasapiFixture : CaptureLayerTest, ::testing::WithParamInterface<Delivery> {
  std::unique_ptr<DeviceLayer> layer;

  void SetUp() override {
    ASSERT_TRUE(WineAudio::daemon->running()) << "no daemon: is PULSE_SERVER set to unix:<folder>/native?";
    layer = wasapi::make_wasapi_layer({GetParam()});
  }
};

// Endpoints are named by their IDs, the default input among the capture endpoints and the default
// output among the render ones.
TEST_P(WasapiFixture, EndpointsAreNamedByTheirIds) {
  auto listed = list_input_devices(*layer);
  auto sine = std::find_if(listed.begin(), listed.end(), [](const auto& d) { return d.name == kSineSource; });
  ASSERT_NE(sine, listed.end());
  EXPECT_EQ(sine->id.rfind("{0.0.1.00000000}.{", 0), 0u) << sine->id;  // a capture endpoint's ID
  auto input = layer->default_input();
  ASSERT_TRUE(input);
  EXPECT_EQ(input->endpoint_id()->rfind("{0.0.1.00000000}.{", 0), 0u);
  EXPECT_EQ(input->on_hd_audio_bus(), false);  // Wine gives no enumerator name
  auto output = default_output_device(*layer);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ((*output)->endpoint_id()->rfind("{0.0.0.00000000}.{", 0), 0u);
}

// A capture thread that is held up (here by its own data path, for half a second, as a loaded
// machine holds it up now and then) finds the sound of that time waiting when it comes back: the
// stream's buffer outlasts the hold, so nothing is lost, nothing is marked as a gap, and every
// sample goes on the tone of the one before.
TEST_P(WasapiFixture, ACaptureThreadHeldUpForHalfASecondLosesNothing) {
  auto device = resolve_input_device(*layer, kSine);
  ASSERT_TRUE(device.has_value());
  const DeviceFormat format{48000, 1, SampleFormat::F32};
  ASSERT_EQ((*device)->default_format(), format);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<float> heard;
  std::vector<StreamCondition> errors;
  constexpr std::size_t hold_at = 24000, enough = 96000;  // half a second in, two seconds in all
  auto stream = (*device)->build_input_stream(
      format,
      [&](const BufferView& buffer) {
        std::vector<float> samples(buffer.bytes.size() / sizeof(float));
        std::memcpy(samples.data(), buffer.bytes.data(), samples.size() * sizeof(float));
        std::size_t before;
        {
          std::lock_guard lock(mu);
          before = heard.size();
          heard.insert(heard.end(), samples.begin(), samples.end());
        }
        cv.notify_all();
        if (before < hold_at && before + samples.size() >= hold_at) std::this_thread::sleep_for(500ms);
      },
      [&](const StreamError& error) {
        std::lock_guard lock(mu);
        errors.push_back(error.condition);
      });
  ASSERT_TRUE(stream.has_value()) << stream.error();
  ASSERT_TRUE((*stream)->start().has_value());
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return heard.size() >= enough; })) << heard.size();
  }
  stream->reset();

  EXPECT_TRUE(errors.empty()) << "a gap or a failure: " << errors.size();
  // A sine obeys x[n] = 2 cos(w) x[n-1] - x[n-2]; a sample lost, doubled or out of place breaks it.
  const double c = 2 * std::cos(2 * std::numbers::pi * 440 / 48000.0);
  std::size_t breaks = 0, first = 0;
  for (std::size_t n = 2; n < heard.size(); ++n) {
    if (std::abs(heard[n] - c * heard[n - 1] + heard[n - 2]) > 1e-3 && breaks++ == 0) first = n;
  }
  EXPECT_EQ(breaks, 0u) << "the first at sample " << first;
}

TEST_P(WasapiFixture, ComputerSoundAsksForLoopbackOfTheDefaultRenderEndpoint) {
  // Wine's driver takes the loopback flag but has no capture client for a render endpoint: the
  // open fails at that step, with the engine's code, and no event is delivered.
  auto handle = start_system_capture(*layer, sink());
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().text().rfind("audio backend: Failed to get capture client: ", 0), 0u) << handle.error().text();
  EXPECT_FALSE(events.second.try_recv().has_value());
}

INSTANTIATE_TEST_SUITE_P(Delivery, WasapiFixture, ::testing::Values(Delivery::Event, Delivery::Polling),
                         [](const auto& run) { return run.param == Delivery::Event ? "Event" : "Polling"; });

}  // namespace
}  // namespace vl::capture
