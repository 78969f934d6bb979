#pragma once
// The audio device layer: the one seam between the capture side and the platform's sound system.
// Backends live beside it (backend/fake for tests, backend/pulse on Linux); code above this
// interface never learns which one runs. Every function of the capture side takes the layer
// explicitly; a layer must outlive every device, stream and capture made from it.
//
// Threads: the query functions may be called from any thread and may block for a bounded time.
// A stream calls its data and error callbacks on the layer's own capture thread of that stream,
// one at a time, never concurrently with themselves.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl::capture {

enum class DataFlow : std::uint8_t { Capture, Render };

// Sample formats a device may deliver. I24 is a signed 24-bit value in a 32-bit container,
// in its upper 24 bits. U24 is unsigned 24-bit in a 32-bit container.
enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, Other };

// Bytes one sample of `format` takes in a buffer; 0 for Other.
std::size_t sample_bytes(SampleFormat format);

struct DeviceFormat {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::Other;
  bool operator==(const DeviceFormat&) const = default;
};

// What a running stream reports when something goes wrong. A condition after which the stream no
// longer runs is reported as DeviceNotAvailable, so that the owner re-opens; the other classes
// are used only for errors the stream survives.
enum class StreamCondition : std::uint8_t {
  RouteChanged,
  DeviceNotAvailable,
  ConfigInvalidated,
  Gap,
  DeviceBusy,
  HostUnavailable,
  InvalidArgument,
  PermissionDenied,
  RealtimeRefused,
  ResourceLimit,
  ConfigNotSupported,
  OperationNotSupported,
  BackendUnclassified,
  Other,
};

// The fixed sentence of each condition; these reach the pages.
std::string_view condition_sentence(StreamCondition condition);

struct StreamError {
  StreamCondition condition = StreamCondition::Other;
  std::optional<std::string> message;

  // The message when there is one, else the condition's sentence.
  std::string text() const;
};

// One captured buffer: interleaved samples of `format`, a whole number of frames.
struct BufferView {
  SampleFormat format = SampleFormat::Other;
  std::span<const std::byte> bytes;
};

using DataCallback = std::move_only_function<void(const BufferView&)>;
using ErrorCallback = std::move_only_function<void(const StreamError&)>;

// A built input stream. Destroying it stops the capture and joins its capture thread; once the
// destructor returns no callback of the stream runs. Never destroy a stream from its own
// callbacks.
class Stream {
 public:
  virtual ~Stream() = default;
  // Starts delivery. The error is the layer's text.
  virtual std::expected<void, std::string> start() = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual DataFlow flow() const = 0;
  // The name shown to the student and matched by a named choice.
  virtual std::string name() const = 0;
  // The endpoint ID text (UTF-8); nullopt when it cannot be read or is no valid text (an ID the
  // platform gives as UTF-16 that does not convert).
  virtual std::optional<std::string> endpoint_id() const = 0;
  // Whether the device sits on the HD Audio bus; an error when its description cannot be read.
  virtual std::expected<bool, std::string> on_hd_audio_bus() const = 0;
  // The device's own shared-mode format. The error is the layer's text.
  virtual std::expected<DeviceFormat, std::string> default_format() const = 0;
  // Builds a shared-mode, event-driven input stream with exactly `format` and the layer's default
  // buffer size. Built on a render device the stream captures loopback. Not started yet.
  virtual std::expected<std::unique_ptr<Stream>, std::string> build_input_stream(const DeviceFormat& format,
                                                                                 DataCallback on_data,
                                                                                 ErrorCallback on_error) = 0;
};

class DeviceLayer {
 public:
  virtual ~DeviceLayer() = default;
  // The active capture devices in the layer's order. The error is the layer's text.
  virtual std::expected<std::vector<std::shared_ptr<Device>>, std::string> input_devices() = 0;
  // The default capture device; nullptr when there is none.
  virtual std::shared_ptr<Device> default_input() = 0;
  // The default render device; nullptr when there is none.
  virtual std::shared_ptr<Device> default_output() = 0;
};

}  // namespace vl::capture
