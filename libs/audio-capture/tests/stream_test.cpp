/*
 * Checks the path from a device's raw buffers to 16-bit mono samples at 16 kHz, and what happens
 * when a stream cannot open or breaks while running. CaptureConverter reads a buffer in its sample
 * format, averages the channels, resamples if it was given a resampler, quantises, and hands
 * batches to an event sink. open_stream resolves a device, checks its direction and format, then
 * builds and starts a stream that feeds such a converter. on_stream_error turns a stream's
 * condition into a Reopen on the control channel, a Failed event, or nothing. A Recorder stands at
 * the sink's end in these tests, and must outlive whatever holds its sink.
 */
#include "vl/capture/stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "tone.hpp"
#include "vl/capture/devices.hpp"
#include "vl/capture/fake/fake_layer.hpp"

namespace vl::capture {
namespace {

using fake::DeviceDescription;
using fake::FakeDeviceLayer;
using fake::JournalEntry;

// A sink that keeps every event; safe to call from any thread.
struct Recorder {
  // Guards events, since a running stream calls the sink from its capture thread. Tests that read
  // events directly do so where the calls were made on their own thread or no stream is running.
  std::mutex mu;
  std::vector<CaptureEvent> events;

  CaptureEventSink sink() {
    // The sink holds a pointer to this Recorder, not a copy of it, so the Recorder must neither
    // move nor be destroyed while the sink is in use.
    return CaptureEventSink([this](CaptureEvent e) {
      std::lock_guard g(mu);
      events.push_back(std::move(e));
    });
  }
  // Copies the sample batches in order of arrival and skips other events. Batch boundaries are
  // kept, so a test can tell how much a single buffer produced.
  std::vector<std::vector<std::int16_t>> batches() {
    std::lock_guard g(mu);
    std::vector<std::vector<std::int16_t>> out;
    for (auto& e : events) {
      if (auto* s = std::get_if<Samples>(&e)) out.push_back(s->samples);
    }
    return out;
  }
};

// The view borrows the vector's bytes. A temporary vector is fine as long as the view is used
// within the same full expression, as the calls here do.
template <class T>
BufferView view(SampleFormat format, const std::vector<T>& values) {
  return {format, std::as_bytes(std::span<const T>(values))};
}

// Runs one buffer through a converter without a resampler, which treats the input as 16 kHz
// already and so answers at once. No batch and an empty batch both come back as an empty vector.
template <class T>
std::vector<std::int16_t> convert_one(SampleFormat format, std::vector<T> values, std::uint16_t channels = 1) {
  Recorder rec;
  CaptureConverter converter(channels, nullptr, rec.sink(), CaptureSource::Mic);
  converter.convert_input(view(format, values));
  auto batches = rec.batches();
  return batches.empty() ? std::vector<std::int16_t>{} : batches.front();
}

using S = std::vector<std::int16_t>;

TEST(Quantise, ClampsRoundsAndMapsNanToZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    float in;
    std::int16_t out;
  };
  // Scaling is by 32768, so 1.0 lands one past the largest value and is clamped to 32767, while
  // -1.0 fits exactly. The hex floats are chosen in steps of 2^-15: 0x1p-15 is one step, 0x1.8p-15
  // is 1.5 steps and gives 2, -0x1.8p-16 is -0.75 steps and gives -1, and 0x1.fffcp-1 is exactly
  // 32767 steps.
  const Row rows[] = {{0.0f, 0},        {1.0f, 32767},      {-1.0f, -32768},    {1.5f, 32767},  {-3.0f, -32768},
                      {0.5f, 16384},    {-0.5f, -16384},    {nan, 0},           {-nan, 0},      {inf, 32767},
                      {-inf, -32768},   {1e-9f, 0},         {0x1p-15f, 1},      {0x1.8p-15f, 2}, {-0x1.8p-16f, -1},
                      {0x1.fffcp-1f, 32767}};
  for (const auto& row : rows) EXPECT_EQ(quantise(row.in), row.out) << row.in;
}

TEST(Quantise, RoundsHalfAwayFromZeroAtEveryHalfStepAndEitherSideOfIt) {
  // Every value that scales to a whole or a half step, and the floats just below and above it.
  int wrong = 0;
  // Dividing by 65536 and scaling by 32768 leaves i / 2, so even values of i fall on whole steps
  // and odd ones on halves: i = 3 is 1.5 steps and must give 2. The division is exact in float. At
  // both ends of the range the outer neighbour lies beyond 1 or -1 and tests the clamp.
  for (int i = -65536; i <= 65536; ++i) {
    const float at = static_cast<float>(i) / 65536.0f;
    for (const float v : {std::nextafter(at, -2.0f), at, std::nextafter(at, 2.0f)}) {
      // In double: mingw-w64's roundf takes the float just below one half up.
      const double expected =
          std::min(std::round(static_cast<double>(std::clamp(v, -1.0f, 1.0f) * 32768.0f)), 32767.0);
      // The count goes up for each mismatch, but only the first five are printed, so a broken
      // rounding rule does not flood the log.
      if (quantise(v) != static_cast<std::int16_t>(expected) && ++wrong <= 5) ADD_FAILURE() << v;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(CaptureConverter, EverySampleFormatAt16kMono) {
  EXPECT_EQ(convert_one(SampleFormat::I16, std::vector<std::int16_t>{-32768, 32767, 0, 1}), (S{-32768, 32767, 0, 1}));
  // Unsigned formats are centred on their midpoint before scaling: 255 becomes (255 - 128) * 256 =
  // 32512, and 128 is silence. Eight-bit input therefore does not reach 32767.
  EXPECT_EQ(convert_one(SampleFormat::U8, std::vector<std::uint8_t>{255, 0, 128}), (S{32512, -32768, 0}));
  EXPECT_EQ(convert_one(SampleFormat::I8, std::vector<std::int8_t>{-128, 127, 64}), (S{-32768, 32512, 16384}));
  EXPECT_EQ(convert_one(SampleFormat::U16, std::vector<std::uint16_t>{0, 65535, 32768}), (S{-32768, 32767, 0}));
  // 24-bit values sit in the upper 24 bits of their container; the low byte is ignored.
  EXPECT_EQ(convert_one(SampleFormat::I24, std::vector<std::int32_t>{0x7FFFFF00, static_cast<std::int32_t>(0x800000FF),
                                                                      0x40000000}),
            (S{32767, -32768, 16384}));
  // Full scale is 2^31, so 0x40000000 is one half and gives 16384.
  EXPECT_EQ(convert_one(SampleFormat::I32, std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::min(),
                                                                      0x40000000}),
            (S{-32768, 16384}));
  EXPECT_EQ(convert_one(SampleFormat::F32, std::vector<float>{1.5f, -3.0f, std::nanf("")}), (S{32767, -32768, 0}));
  // f64 is rounded to f32 before anything else.
  EXPECT_EQ(convert_one(SampleFormat::F64, std::vector<double>{0.5 + 1e-12, -0.25}), (S{16384, -8192}));
}

TEST(CaptureConverter, SixteenBitSamplesAt16kPassThroughUnchanged) {
  std::vector<std::int16_t> every(65536);
  // Covers the whole 16-bit range, from -32768 at index 0 to 32767 at index 65535. Scaling to
  // float and back must use the same factor both ways, or some values would shift by one.
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::int16_t>(static_cast<int>(i) - 32768);
  EXPECT_EQ(convert_one(SampleFormat::I16, every), every);
}

TEST(CaptureConverter, UnreadableFormatsYieldNothing) {
  for (auto format : {SampleFormat::I64, SampleFormat::U24, SampleFormat::U32, SampleFormat::U64, SampleFormat::Other}) {
    EXPECT_EQ(convert_one(format, std::vector<std::uint64_t>{1, 2, 3, 4}), S{});
  }
  // ... and leave the frames waiting for the resampler as they were.
  Recorder rec;
  CaptureConverter converter(1, *make_converter(48000), rec.sink(), CaptureSource::Mic);
  converter.convert_input(view(SampleFormat::F32, std::vector<float>(100, 0.1f)));
  // 2000 values would be more than enough to complete the resampler's 1024-frame block if they
  // were accepted. The count staying at 100 shows that nothing was appended and nothing thrown
  // away.
  converter.convert_input(view(SampleFormat::I64, std::vector<std::int64_t>(2000, 1)));
  EXPECT_EQ(converter.pending_frames(), 100u);
  EXPECT_TRUE(rec.events.empty());
}

TEST(CaptureConverter, DownmixIsThePlainMeanBeforeClamping) {
  // The mean of 1.5 and -0.5 is 0.5, hence 16384. Clamping each channel first would average 1.0
  // and -0.5 to 0.25 and give 8192.
  EXPECT_EQ(convert_one(SampleFormat::F32, std::vector<float>{1.5f, -0.5f}, 2), (S{16384}));
  // Six channels, LFE included; an incomplete trailing frame is ignored.
  const std::vector<float> six = {0.6f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.7f, 0.9f, 0.9f};
  // The expected values are built by summing and then multiplying by the reciprocal, in float. The
  // fourteen input values make two whole frames of six with two left over.
  const float r = 1.0f / 6.0f;
  EXPECT_EQ(convert_one(SampleFormat::F32, six, 6),
            (S{quantise(0.6f * r), quantise((0.1f + 0.1f + 0.1f + 0.1f + 0.1f + 0.7f) * r)}));
  EXPECT_EQ(convert_one(SampleFormat::I16, std::vector<std::int16_t>{100}, 2), S{});  // less than a frame
}

TEST(CaptureConverter, ResampledStreamsWaitFor1024FramesAndDropTheDelay) {
  Recorder rec;
  CaptureConverter converter(2, *make_converter(48000), rec.sink(), CaptureSource::System);
  // The skip starts at the resampler's delay of 43 output frames at 48 kHz. Those frames are
  // dropped from the start of the output so that it lines up with the input in time.
  EXPECT_EQ(converter.skip_left(), 43u);
  // The 960 values are read as 480 interleaved stereo frames. The channels therefore do not carry
  // a clean tone, which is fine because only the batch sizes are checked.
  auto buffer = testing::tone(1000, 48000, 2 * 480);  // 10 ms of stereo
  std::vector<std::size_t> sizes;  // the batch each buffer gave, 0 for none
  for (int i = 0; i < 20; ++i) {
    const std::size_t before = rec.batches().size();
    converter.convert_input(view(SampleFormat::F32, buffer));
    // Full blocks are consumed within the call, so less than one block remains. After the third
    // buffer, 1440 frames less 1024 leaves 416; the fourth brings that to 896, still too few, and
    // the fifth to 1376, enough for another block.
    EXPECT_LT(converter.pending_frames(), 1024u);
    auto batches = rec.batches();
    sizes.push_back(batches.size() > before ? batches.back().size() : 0);
  }
  // 480 frames a buffer: the first call of the converter comes with the third buffer.
  EXPECT_EQ(sizes[0], 0u);
  EXPECT_EQ(sizes[1], 0u);
  // The first block yields three pieces of 86 frames, 258 in all, and the delay is cut from it
  // once, leaving 215.
  EXPECT_EQ(sizes[2], 258u - 43u);
  EXPECT_EQ(converter.skip_left(), 0u);
  // Later output comes in whole pieces of 86 with nothing more cut off. Buffers that gave no batch
  // are recorded as 0 and pass too.
  for (std::size_t i = 3; i < sizes.size(); ++i) EXPECT_EQ(sizes[i] % 86, 0u) << i;
  for (auto& e : rec.events) EXPECT_EQ(event_source(e), CaptureSource::System);
}

TEST(CaptureConverter, SkipStartsAtTheConverterDelay) {
  Recorder rec;
  CaptureConverter at44(1, *make_converter(44100), rec.sink(), CaptureSource::Mic);
  EXPECT_EQ(at44.skip_left(), 80u);
  CaptureConverter at16(1, nullptr, rec.sink(), CaptureSource::Mic);
  // Without a resampler there is no delay to remove, and dropping anything would lose real audio.
  EXPECT_EQ(at16.skip_left(), 0u);
}

// ---- open_stream ----

DeviceDescription device(std::string id, std::expected<DeviceFormat, std::string> format = DeviceFormat{48000, 2,
                                                                                                SampleFormat::F32}) {
  DeviceDescription desc;
  // The ID is copied here because the same string is moved into the name below; the order of the
  // two lines matters. Equal ID and name let a test use one string both to open a device and to
  // address it in the layer.
  desc.id = id;
  desc.name = std::move(id);
  desc.format = std::move(format);
  return desc;
}

struct OpenFixture : ::testing::Test {
  FakeDeviceLayer layer;
  Recorder rec;
  // The fixture keeps the receiving end as well, so the channel stays open while streams hold the
  // sender.
  std::pair<Sender<CaptureControl>, Receiver<CaptureControl>> control = make_channel<CaptureControl>();

  // Opens a stream on the device called id, whatever its direction. The resolver captures id by
  // value and looks at the inputs first, then at the default output.
  std::expected<OpenedStream, CaptureError> open(CaptureSource source, std::string id) {
    DeviceResolver resolver = [this, id]() -> std::expected<std::shared_ptr<Device>, CaptureError> {
      auto devices = layer.input_devices();
      for (auto& d : *devices) {
        if (d->name() == id) return d;
      }
      // The requested source is not consulted, so a test can pair Mic with an output device and
      // reach the direction check in open_stream.
      if (auto out = layer.default_output(); out && out->name() == id) return out;
      return std::unexpected(CaptureError::no_device("no default input"));
    };
    return open_stream(resolver, source, rec.sink(), control.first);
  }
};

TEST_F(OpenFixture, FailuresAndTheirTexts) {
  DeviceDescription speakers = device("spk");
  speakers.flow = DataFlow::Render;
  layer.add(speakers);
  layer.set_default_output("spk");
  layer.add(device("mic"));
  // The next four formats can be described by the device but not captured: a zero rate, zero
  // channels, and rates of 7999 and 384001 Hz, which fall outside the accepted range on either
  // side.
  layer.add(device("zero-rate", DeviceFormat{0, 2, SampleFormat::F32}));
  layer.add(device("zero-ch", DeviceFormat{48000, 0, SampleFormat::F32}));
  layer.add(device("slow", DeviceFormat{7999, 1, SampleFormat::I16}));
  layer.add(device("fast", DeviceFormat{384001, 1, SampleFormat::I16}));
  // From here on the failures come from the backend at three successive stages: reading the
  // format, building the stream and starting it. The backend's text must reach the error unchanged
  // behind its prefix.
  layer.add(device("no-fmt", std::unexpected("Failed to get mix format: E_FAIL")));
  DeviceDescription no_build = device("no-build");
  no_build.build_error = "Failed to initialize audio client: E_FAIL";
  layer.add(no_build);
  DeviceDescription no_start = device("no-start");
  no_start.start_error = "Failed to start: E_FAIL";
  layer.add(no_start);

  struct Row {
    CaptureSource source;
    const char* device;
    const char* text;
  };
  const Row rows[] = {
      {CaptureSource::Mic, "spk", "audio backend: Device does not support input"},
      {CaptureSource::System, "mic", "audio backend: Device does not support output"},
      {CaptureSource::Mic, "zero-rate", "format: 0 Hz, 2 channels"},
      {CaptureSource::Mic, "zero-ch", "format: 48000 Hz, 0 channels"},
      {CaptureSource::Mic, "slow", "format: 7999 Hz, 1 channels"},
      {CaptureSource::Mic, "fast", "format: 384001 Hz, 1 channels"},
      {CaptureSource::Mic, "no-fmt", "audio backend: Failed to get mix format: E_FAIL"},
      {CaptureSource::Mic, "no-build", "audio backend: Failed to initialize audio client: E_FAIL"},
      {CaptureSource::Mic, "no-start", "audio backend: Failed to start: E_FAIL"},
      {CaptureSource::Mic, "absent", "no device: no default input"},
  };
  for (const auto& row : rows) {
    auto opened = open(row.source, row.device);
    ASSERT_FALSE(opened.has_value()) << row.device;
    EXPECT_EQ(opened.error().text(), row.text);
  }
  // The stream that failed to start was dropped.
  auto journal = layer.journal();
  ASSERT_GE(journal.size(), 2u);
  // The absent device, tried last, is not found and so adds nothing to the journal. The final two
  // entries therefore belong to no-start: a Start that failed, then the Drop that released the
  // stream.
  EXPECT_EQ(journal[journal.size() - 1].kind, JournalEntry::Kind::Drop);
  EXPECT_EQ(journal[journal.size() - 2].kind, JournalEntry::Kind::Start);
  EXPECT_TRUE(rec.events.empty());
}

TEST_F(OpenFixture, RunningStreamDeliversConvertedSamples) {
  layer.add(device("mic", DeviceFormat{16000, 2, SampleFormat::I16}));
  auto opened = open(CaptureSource::Mic, "mic");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->device, "mic");
  EXPECT_EQ(layer.running_streams("mic"), 1u);
  // Two stereo frames at 16 kHz, so no resampler holds them back. The first averages to 16384, and
  // the second to (-32768 + 0) / 2 = -16384.
  const std::vector<std::int16_t> frames = {16384, 16384, -32768, 0};
  layer.feed("mic", SampleFormat::I16, std::as_bytes(std::span(frames)));
  opened->stream.reset();  // joins the capture thread: the buffer was handled before
  EXPECT_EQ(layer.running_streams("mic"), 0u);
  EXPECT_EQ(rec.batches(), (std::vector<S>{{16384, -16384}}));
}

TEST(OnStreamError, EveryConditionsReaction) {
  struct Row {
    StreamCondition condition;
    bool reopen;
    bool failed;
  };
  // Conditions fall into three groups. A lost, rerouted or reconfigured device asks for a reopen
  // without telling the sink, a gap is ignored, and the rest are reported as failures without
  // asking for a reopen.
  const Row rows[] = {
      {StreamCondition::RouteChanged, true, false},       {StreamCondition::DeviceNotAvailable, true, false},
      {StreamCondition::ConfigInvalidated, true, false},  {StreamCondition::Gap, false, false},
      {StreamCondition::DeviceBusy, false, true},         {StreamCondition::HostUnavailable, false, true},
      {StreamCondition::InvalidArgument, false, true},    {StreamCondition::PermissionDenied, false, true},
      {StreamCondition::RealtimeRefused, false, true},    {StreamCondition::ResourceLimit, false, true},
      {StreamCondition::ConfigNotSupported, false, true}, {StreamCondition::OperationNotSupported, false, true},
      {StreamCondition::BackendUnclassified, false, true}, {StreamCondition::Other, false, true},
  };
  for (const auto& row : rows) {
    Recorder rec;
    // A fresh channel and Recorder for each row keep one condition's request or event from being
    // counted for the next.
    auto [tx, rx] = make_channel<CaptureControl>();
    on_stream_error({row.condition, std::nullopt}, tx, rec.sink(), CaptureSource::System);
    EXPECT_EQ(rx.try_recv() == CaptureControl::Reopen, row.reopen);
    ASSERT_EQ(rec.events.size(), row.failed ? 1u : 0u);
    if (row.failed) {
      const auto& failed = std::get<Failed>(rec.events[0]);
      EXPECT_EQ(failed.source, CaptureSource::System);
      // With no detail given, the message falls back to the fixed sentence for the condition.
      EXPECT_EQ(failed.message, condition_sentence(row.condition));
    }
  }
  Recorder rec;
  auto [tx, rx] = make_channel<CaptureControl>();
  on_stream_error({StreamCondition::DeviceBusy, "in use by another program"}, tx, rec.sink(), CaptureSource::Mic);
  // A detail from the backend replaces the fixed sentence and is not joined to it.
  EXPECT_EQ(std::get<Failed>(rec.events.at(0)).message, "in use by another program");
  rx.close();  // a supervisor that has ended: the Reopen is dropped quietly
  on_stream_error({StreamCondition::DeviceNotAvailable, std::nullopt}, tx, rec.sink(), CaptureSource::Mic);
  // The one event is still the earlier DeviceBusy failure: a Reopen that cannot be delivered is
  // not turned into a Failed event.
  EXPECT_EQ(rec.events.size(), 1u);
}

}  // namespace
}  // namespace vl::capture
