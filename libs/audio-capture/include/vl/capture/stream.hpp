#pragma once
// One capture stream: opening it on the resolved device, converting every buffer it delivers to
// 16 kHz mono i16 `Samples`, and routing its stream errors to a re-open or a `Failed` event.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "vl/capture/device_layer.hpp"
#include "vl/capture/resample.hpp"
#include "vl/capture/types.hpp"
#include "vl/support/channel.hpp"

namespace vl::capture {

// clamp(v, -1, 1) * 32768 rounded half away from zero, at most 32767; NaN gives 0.
std::int16_t quantise(float v);

// The data path of one stream. Runs on the device layer's capture thread, never concurrently
// with itself, so it holds no lock; it reuses its buffers, so a steady stream allocates only the
// sample list of each event.
class CaptureConverter {
 public:
  // `resampler` is null for a 16000 Hz device. `channels` must not be 0.
  CaptureConverter(std::uint16_t channels, std::unique_ptr<SampleRateConverter> resampler, CaptureEventSink sink,
                   CaptureSource source);

  // Converts one buffer and delivers at most one `Samples` event. A format that cannot be read
  // yields nothing and leaves the pending frames as they were.
  void convert_input(const BufferView& buffer);

  std::size_t pending_frames() const { return pending_.size(); }
  std::size_t skip_left() const { return skip_left_; }

 private:
  bool to_scratch(const BufferView& buffer);

  std::vector<float> scratch_;
  std::vector<float> pending_;
  std::unique_ptr<SampleRateConverter> resampler_;
  std::uint16_t channels_;
  std::size_t skip_left_;
  CaptureEventSink sink_;
  CaptureSource source_;
};

struct OpenedStream {
  std::unique_ptr<Stream> stream;  // running; dropping it stops the capture
  std::string device;              // the device's name as the layer reports it
};

// Resolves the device, checks it suits `source`, and starts a stream whose data path is a new
// CaptureConverter and whose error path is on_stream_error. Called on the supervisor thread.
std::expected<OpenedStream, CaptureError> open_stream(DeviceResolver& resolver, CaptureSource source,
                                                      const CaptureEventSink& sink,
                                                      const Sender<CaptureControl>& control);

// A stream's error path: Reopen on the control channel for a lost route, device or
// configuration; nothing for a gap; a `Failed` event with the error's text otherwise.
void on_stream_error(const StreamError& error, const Sender<CaptureControl>& control, const CaptureEventSink& sink,
                     CaptureSource source);

}  // namespace vl::capture
