/*
 * Opens a capture stream on a resolved device and turns its buffers into 16-bit mono samples at
 * the output rate. open_stream checks the device, builds a converter for its format and moves it
 * into the stream's data callback. From then on a buffer passes through to_scratch, the channel
 * average, the resampler if there is one, and quantise, and reaches the sink as Samples. Errors of
 * the running stream take the second callback, which asks the supervisor for a reopen or reports
 * to the sink.
 */
#include "vl/capture/stream.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "own_thread.hpp"

namespace vl::capture {
namespace {

constexpr std::size_t kPendingReserve = 2048;

// Appends every sample of `bytes`, read as T and turned to f32 by `to_float`, to `out`.
template <class T, class F>
void append_samples(std::span<const std::byte> bytes, std::vector<float>& out, F to_float) {
  const std::size_t count = bytes.size() / sizeof(T);
  const std::size_t base = out.size();
  out.resize(base + count);
  const std::byte* at = bytes.data();
  for (std::size_t i = 0; i < count; ++i, at += sizeof(T)) {
    T value;
    // Copied rather than read through a cast pointer, because the bytes need not be aligned for T.
    std::memcpy(&value, at, sizeof(T));
    out[base + i] = to_float(value);
  }
}

template <std::size_t Channels, class Put>
void mono_frames(const float* in, std::size_t frames, float r, Put& put) {
  for (std::size_t f = 0; f < frames; ++f, in += Channels) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < Channels; ++c) sum += in[c];
    put(f, sum * r);
  }
}

}  // namespace

// Scaled by 2^15, the inverse of reading a 16-bit sample, so that 16-bit input comes out unchanged;
// only +1.0 and above, which 16 bits cannot hold, stop at 32767. Rounds half away from zero, as
// std::round does, without its library call: the float plus a signed half is exact in double, and
// the conversion to an integer then drops the fraction towards zero.
std::int16_t quantise(float v) {
  // clamp lets NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(v)) return 0;
  const double scaled = static_cast<double>(std::clamp(v, -1.0f, 1.0f) * 32768.0f);
  // A scaled 2.5 becomes 3.0 and gives 3; -2.5 becomes -3.0 and gives -3.
  const auto rounded = static_cast<std::int32_t>(scaled + std::copysign(0.5, scaled));
  return static_cast<std::int16_t>(std::min(rounded, std::int32_t{32767}));
}

// A null resampler means no rate conversion. skip_left_ reads the member because the parameter has
// been moved from by then, so resampler_ must stay declared before it.
CaptureConverter::CaptureConverter(std::uint16_t channels, std::unique_ptr<SampleRateConverter> resampler,
                                   CaptureEventSink sink, CaptureSource source)
    : resampler_(std::move(resampler)),
      channels_(channels),
      skip_left_(resampler_ ? resampler_->output_delay() : 0),
      sink_(std::move(sink)),
      source_(source) {
  if (resampler_) pending_.reserve(kPendingReserve);
}

// Fills scratch_ with interleaved floats, integer formats scaled so that full scale is 1.0. False
// leaves it empty, for a format that has no conversion here.
bool CaptureConverter::to_scratch(const BufferView& buffer) {
  scratch_.clear();
  const auto bytes = buffer.bytes;
  switch (buffer.format) {
    case SampleFormat::I8:
      append_samples<std::int8_t>(bytes, scratch_, [](std::int8_t x) { return static_cast<float>(x) * 0x1p-7f; });
      return true;
    case SampleFormat::I16:
      append_samples<std::int16_t>(bytes, scratch_, [](std::int16_t x) { return static_cast<float>(x) * 0x1p-15f; });
      return true;
    case SampleFormat::I24:
      // The 24-bit sample sits in the upper bytes of a 32-bit word, and the shift brings it down
      // with its sign: 0x40000000 becomes 4194304, which scales to 0.5.
      append_samples<std::int32_t>(bytes, scratch_,
                                   [](std::int32_t x) { return static_cast<float>(x >> 8) * 0x1p-23f; });
      return true;
    case SampleFormat::I32:
      append_samples<std::int32_t>(bytes, scratch_, [](std::int32_t x) { return static_cast<float>(x) * 0x1p-31f; });
      return true;
    case SampleFormat::U8:
      // Unsigned formats have silence at mid-scale, so 128 reads as 0.0 and 192 as 0.5.
      append_samples<std::uint8_t>(bytes, scratch_,
                                   [](std::uint8_t x) { return static_cast<float>(int{x} - 128) * 0x1p-7f; });
      return true;
    case SampleFormat::U16:
      append_samples<std::uint16_t>(bytes, scratch_,
                                    [](std::uint16_t x) { return static_cast<float>(int{x} - 32768) * 0x1p-15f; });
      return true;
    case SampleFormat::F32: {
      // Taken as they are: one copy of the bytes.
      const std::size_t count = bytes.size() / sizeof(float);
      scratch_.resize(count);
      std::memcpy(scratch_.data(), bytes.data(), count * sizeof(float));
      return true;
    }
    case SampleFormat::F64:
      append_samples<double>(bytes, scratch_, [](double x) { return static_cast<float>(x); });
      return true;
    case SampleFormat::I64:
    case SampleFormat::U24:
    case SampleFormat::U32:
    case SampleFormat::U64:
    case SampleFormat::Other:
      break;
  }
  return false;
}

void CaptureConverter::convert_input(const BufferView& buffer) {
  if (!to_scratch(buffer)) return;
  // A trailing partial frame is dropped. channels_ must not be 0, which open_stream makes sure of.
  const std::size_t frames = scratch_.size() / channels_;
  const float r = 1.0f / static_cast<float>(channels_);
  const std::size_t channels = channels_;
  // Each frame's channels summed in order, then scaled, handed to `put` with the frame's index. The
  // commonest counts get a loop of their own, which the compiler can unroll.
  auto mono = [&](auto put) {
    const float* in = scratch_.data();
    switch (channels) {
      case 1: return mono_frames<1>(in, frames, r, put);
      case 2: return mono_frames<2>(in, frames, r, put);
      default:
        for (std::size_t f = 0; f < frames; ++f, in += channels) {
          float sum = 0.0f;
          for (std::size_t c = 0; c < channels; ++c) sum += in[c];
          put(f, sum * r);
        }
    }
  };

  std::vector<std::int16_t> out;
  if (!resampler_) {
    out.resize(frames);
    mono([&](std::size_t f, float v) { out[f] = quantise(v); });
  } else {
    // Frames left over from earlier buffers come first, so the resampler sees one unbroken run
    // across buffers.
    const std::size_t held = pending_.size();
    pending_.resize(held + frames);
    float* to = pending_.data() + held;
    mono([to](std::size_t f, float v) { to[f] = v; });
    constexpr std::size_t chunk = SampleRateConverter::kInputFrames;
    std::size_t used = 0;
    // The resampler takes whole chunks only: with 100 frames missing from a chunk, 480 new ones
    // complete it and the other 380 count towards the next.
    for (; pending_.size() - used >= chunk; used += chunk) {
      auto got = resampler_->process(std::span<const float, chunk>(pending_.data() + used, chunk));
      // The resampler's delay is cut from the front of its output and may span several chunks:
      // with 500 left to skip and 300 got, all 300 go and 200 remain.
      const std::size_t skip = std::min(got.size(), skip_left_);
      skip_left_ -= skip;
      const std::size_t at = out.size();
      out.resize(at + got.size() - skip);
      for (std::size_t i = skip; i < got.size(); ++i) out[at + i - skip] = quantise(got[i]);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  }
  // Nothing is sent when no chunk was completed or the skip took all the output.
  if (!out.empty()) sink_(Samples{source_, std::move(out)});
}

std::expected<OpenedStream, CaptureError> open_stream(DeviceResolver& resolver, CaptureSource source,
                                                      const CaptureEventSink& sink,
                                                      const Sender<CaptureControl>& control) {
  auto resolved = resolver();
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  Device& device = **resolved;

  if (source == CaptureSource::System && device.flow() != DataFlow::Render) {
    return std::unexpected(CaptureError::backend("Device does not support output"));
  }
  if (source == CaptureSource::Mic && device.flow() != DataFlow::Capture) {
    return std::unexpected(CaptureError::backend("Device does not support input"));
  }

  auto format = device.default_format();
  if (!format) return std::unexpected(CaptureError::backend(std::move(format.error())));
  // Rates outside what the converters handle at a bounded cost are refused like a 0 Hz device.
  if (format->channels == 0 || format->rate < kMinDeviceRate || format->rate > kMaxDeviceRate) {
    return std::unexpected(CaptureError::format(std::to_string(format->rate) + " Hz, " + std::to_string(format->channels) + " channels"));
  }

  std::unique_ptr<SampleRateConverter> resampler;
  if (format->rate != kOutputRate) {
    auto made = make_converter(format->rate);
    if (!made) return std::unexpected(CaptureError::backend(std::move(made.error())));
    resampler = std::move(*made);
  }
  CaptureConverter converter(format->channels, std::move(resampler), sink, source);

  // Both paths run on the stream's capture thread, on the supervisor's behalf (this thread's).
  const std::thread::id supervisor = std::this_thread::get_id();
  // The stream outlives this call, so the callbacks own the converter and their copies of sink and
  // control. Each open builds a new converter, so no held frames or unfinished skip carry over
  // from an earlier stream.
  auto stream = device.build_input_stream(
      *format,
      [converter = std::move(converter), supervisor](const BufferView& buffer) mutable {
        // If the sink calls CaptureHandle::stop from here, this mark makes stop return without
        // joining the supervisor.
        OnSupervisorsBehalf serving(supervisor);
        converter.convert_input(buffer);
      },
      [control, sink, source, supervisor](const StreamError& error) {
        OnSupervisorsBehalf serving(supervisor);
        on_stream_error(error, control, sink, source);
      });
  if (!stream) return std::unexpected(CaptureError::backend(std::move(stream.error())));

  // Samples can reach the sink from here on, before the supervisor delivers Started or Reopened.
  // On failure the stream is destroyed on return.
  if (auto started = (*stream)->start(); !started) {
    return std::unexpected(CaptureError::backend(std::move(started.error())));
  }
  return OpenedStream{std::move(*stream), device.name()};
}

// Runs on the capture thread, so it only sends the request; the supervisor drops the stream and
// opens another, and requests queued together collapse into one attempt there. Errors sent to the
// sink ask for no reopen.
void on_stream_error(const StreamError& error, const Sender<CaptureControl>& control, const CaptureEventSink& sink,
                     CaptureSource source) {
  switch (error.condition) {
    case StreamCondition::RouteChanged:
    case StreamCondition::DeviceNotAvailable:
    case StreamCondition::ConfigInvalidated:
      control.send(CaptureControl::Reopen);
      return;
    case StreamCondition::Gap:
      return;
    default:
      sink(Failed{source, error.text()});
      return;
  }
}

}  // namespace vl::capture
