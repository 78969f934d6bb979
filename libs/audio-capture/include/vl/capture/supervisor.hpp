#pragma once
// The capture supervisor: one named thread per source ("vl-capture-Mic", "vl-capture-System")
// that opens the source's device, hands every event to the owner's sink, and re-opens the device
// when it is lost: a quick schedule (100 ms, 250 ms, 500 ms, 1 s, 2 s after each failed attempt),
// then `Failed` and `Stopped`, then silent attempts 5, 10, 20, 30, 30, ... s apart.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "vl/capture/devices.hpp"
#include "vl/capture/types.hpp"
#include "vl/support/clock.hpp"

namespace vl::capture {

// Creates a named thread running `body`, or gives the operating system's error text.
using ThreadSpawner = std::function<std::expected<std::thread, std::string>(std::string name, std::function<void()> body)>;

// The supervisor thread's stack.
inline constexpr std::size_t kSupervisorStackSize = std::size_t{2} << 20;

struct SupervisorOptions {
  const Clock* clock = nullptr;  // the re-open schedule's time; the steady clock when null
  // Creates the supervisor thread in place of spawn_named with kSupervisorStackSize; the thread
  // then has the spawner's stack (std::thread's default), so leave it empty outside tests that
  // need to see or refuse the thread.
  ThreadSpawner spawn;
};

// Starts the supervisor of `source` and blocks until its first open has finished (callers run it
// off the user-interface thread): the handle when the stream runs, else the open's error
// unchanged, `Io` when the thread cannot be created, or `Backend` "capture thread ended".
// No event reaches the sink when the first open fails.
std::expected<CaptureHandle, CaptureError> start_capture(CaptureSource source, DeviceResolver resolver,
                                                         CaptureEventSink sink, const SupervisorOptions& options = {});

// The microphone, chosen afresh by `choice` at every open. `layer` must outlive the capture.
std::expected<CaptureHandle, CaptureError> start_mic_capture(DeviceLayer& layer, DeviceChoice choice,
                                                             CaptureEventSink sink,
                                                             const SupervisorOptions& options = {});

// The computer's sound: loopback of the default output device, resolved again at every open so
// that it follows a new default output. `layer` must outlive the capture.
std::expected<CaptureHandle, CaptureError> start_system_capture(DeviceLayer& layer, CaptureEventSink sink,
                                                                const SupervisorOptions& options = {});

// ---- The supervisor's decisions, free of threads and devices (the thread drives them) ----

// What a wait on the control channel gave.
enum class Wake { Reopen, Stop, Closed, Timeout, Empty };

class SupervisorPort {
 public:
  virtual ~SupervisorPort() = default;
  virtual Instant now() const = 0;
  // Opens a stream and makes it the current one; gives the device's name.
  virtual std::expected<std::string, CaptureError> open() = 0;
  // Drops the current stream, if any; no event of it arrives afterwards.
  virtual void drop_stream() = 0;
  // The next control message, waiting until `deadline` (forever when nullopt): Reopen, Stop,
  // Closed, or Timeout.
  virtual Wake wait(std::optional<Instant> deadline) = 0;
  // A message already queued, without waiting: Reopen, Stop, Closed, or Empty.
  virtual Wake poll() = 0;
  // The first open's result for start_capture.
  virtual void ready(std::expected<void, CaptureError> result) = 0;
  virtual void deliver(CaptureEvent event) = 0;
};

inline constexpr std::chrono::milliseconds kQuickSchedule[] = {
    std::chrono::milliseconds(100), std::chrono::milliseconds(250), std::chrono::milliseconds(500),
    std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)};

// The supervisor thread's whole life, from the first open to `Stopped`.
void supervise(SupervisorPort& port, CaptureSource source);

}  // namespace vl::capture
