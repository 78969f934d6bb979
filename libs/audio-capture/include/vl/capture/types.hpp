#pragma once
// The vocabulary of the capture side and its owners: which sound is captured, what a supervisor
// obeys, what it reports, and why a capture cannot start.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "vl/support/channel.hpp"
#include "vl/support/thread.hpp"

namespace vl::capture {

class Device;

enum class CaptureSource : std::uint8_t {
  Mic = 0,     // an input (capture) device
  System = 1,  // the default output device, captured as loopback: the computer's own sound
};

// "Mic" or "System": ends the supervisor thread's name and appears in the owner's notices.
std::string_view source_text(CaptureSource source);

enum class CaptureControl : std::uint8_t {
  Reopen = 0,  // the stream was lost or must be rebuilt (sent by the stream's error path)
  Stop = 1,    // end the capture (sent by the owner)
};

// What a supervisor reports. Every variant names the source of the supervisor that produced it.
struct Samples {
  CaptureSource source;
  std::vector<std::int16_t> samples;  // 16 kHz mono, never empty
};
struct Started {
  CaptureSource source;
  std::string device;  // the name of the device opened
};
struct Reopened {
  CaptureSource source;
  std::string device;  // the name of the device now open
};
struct Failed {
  CaptureSource source;
  std::string message;
};
struct Stopped {
  CaptureSource source;
};
using CaptureEvent = std::variant<Samples, Started, Reopened, Failed, Stopped>;

CaptureSource event_source(const CaptureEvent& event);

// Why a capture cannot start or an open fails.
struct CaptureError {
  enum class Kind : std::uint8_t {
    NoDevice = 0,  // "no device: {}"
    Backend = 1,   // "audio backend: {}"
    Format = 2,    // "format: {}"
    Io = 3,        // "io: {}"
  };
  Kind kind;
  std::string message;

  static CaptureError no_device(std::string message) { return {Kind::NoDevice, std::move(message)}; }
  static CaptureError backend(std::string message) { return {Kind::Backend, std::move(message)}; }
  static CaptureError format(std::string message) { return {Kind::Format, std::move(message)}; }
  static CaptureError io(std::string message) { return {Kind::Io, std::move(message)}; }

  // The kind's prefix followed by the message, as owners show it.
  std::string text() const;
  bool operator==(const CaptureError&) const = default;
};

// The owner's event sink, shared by reference count between a supervisor and every stream it
// opens. It is called from the supervisor thread and from the device layer's capture thread at
// the same time, must accept every event and must return without waiting on the capture.
class CaptureEventSink {
 public:
  using Fn = std::function<void(CaptureEvent)>;

  CaptureEventSink() = default;
  explicit CaptureEventSink(Fn fn) : fn_(std::make_shared<const Fn>(std::move(fn))) {}

  void operator()(CaptureEvent event) const { (*fn_)(std::move(event)); }
  explicit operator bool() const { return fn_ != nullptr; }

 private:
  std::shared_ptr<const Fn> fn_;
};

// Chooses the device afresh at every open and re-open; called on the supervisor thread.
using DeviceResolver = std::move_only_function<std::expected<std::shared_ptr<Device>, CaptureError>()>;

// A running capture. Stop it with stop(), which sends Stop and joins the supervisor; releasing
// the handle does the same, so no capture outlives its handle. After stop() returns the sink
// receives nothing more from this capture, and Stopped was its last event.
//
// Stopped or released from inside the sink, on the supervisor's thread or on its stream's capture
// thread, the handle only sends Stop: joining there would wait for itself. A later stop() on
// another thread joins; a released handle lets the supervisor end on its own.
class CaptureHandle {
 public:
  CaptureHandle() = default;
  CaptureHandle(Sender<CaptureControl> control, Thread thread)
      : control_(std::move(control)), thread_(std::move(thread)) {}
  CaptureHandle(CaptureHandle&&) noexcept = default;
  CaptureHandle& operator=(CaptureHandle&& other) noexcept {
    if (this != &other) {
      release();
      control_ = std::move(other.control_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  ~CaptureHandle() { release(); }

  // Sends Stop (ignored by a supervisor that has already ended) and joins. Idempotent.
  void stop();

  const Sender<CaptureControl>& control() const { return control_; }
  bool running() const { return thread_.joinable(); }
  std::thread::id thread_id() const { return thread_.get_id(); }

 private:
  void release() noexcept;

  Sender<CaptureControl> control_;
  Thread thread_;
};

}  // namespace vl::capture
