#pragma once
// Where a recording stands, as the pages see it ("capture://state"), and the recording's health
// from which the status of a running recording is derived.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vl/capture/types.hpp"
#include "vl/support/clock.hpp"

namespace vl::recorder {

inline constexpr std::string_view kCaptureStateEvent = "capture://state";
inline constexpr std::string_view kCaptureNoticeEvent = "capture://notice";
inline constexpr std::string_view kSessionMessageEvent = "session://message";
inline constexpr std::string_view kSessionTelemetryEvent = "session://telemetry";
inline constexpr std::string_view kSessionRejectedEvent = "session://rejected";

// Queues one event with its JSON payload for every page. Must never wait: capture threads emit
// while teardowns that join them may run on the main thread. Failures are dropped by the emitter.
using EmitFn = std::function<void(std::string_view event, std::string payload_json)>;

// The session's connection status byte, as the health keeps it.
inline constexpr std::uint8_t kConnecting = 0;
inline constexpr std::uint8_t kLive = 1;
inline constexpr std::uint8_t kReconnecting = 2;
inline constexpr std::uint8_t kFinished = 3;
inline constexpr std::uint8_t kNoConnectionYet = 0xFF;

// Why the service closed the session.
inline constexpr std::uint8_t kClosedReplaced = 0;
inline constexpr std::uint8_t kClosedRefused = 1;
inline constexpr std::uint8_t kClosedNone = 2;

enum class StatusKind : std::uint8_t { Starting, Recording, Stopping, Idle, Error };

struct CaptureStatus {
  StatusKind status = StatusKind::Starting;
  bool degraded = false;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::string> detail;
  std::optional<std::string> lost;    // "computer_sound" or "microphone"
  std::optional<std::string> closed;  // "replaced" or "refused"
  friend bool operator==(const CaptureStatus&, const CaptureStatus&) = default;
};

// {"status", "degraded", "elapsedMs", then "detail", "lost", "closed" only when present}.
std::string write_capture_status(const CaptureStatus& status);

// A status the capture commands emit themselves: elapsedMs 0, not degraded.
CaptureStatus command_status(StatusKind kind, std::optional<std::string> detail = std::nullopt);

void emit_capture_state(const EmitFn& emit, const CaptureStatus& status);
void emit_capture_notice(const EmitFn& emit, std::string_view text);

struct RecordingHealth {
  std::map<capture::CaptureSource, std::string> detail_by_source;  // failure texts not yet shown
  std::map<capture::CaptureSource, std::string> lost_by_source;    // sources that stopped on their own
  std::uint8_t connection = kNoConnectionYet;
  std::uint8_t closed_reason = kClosedNone;
  bool is_stopping = false;
};

// The status of a running recording from its health; elapsed_ms is left 0.
CaptureStatus capture_status(const RecordingHealth& health);

// Whole milliseconds from `start` to `now`, saturating; 0 when `start` is later.
std::uint64_t elapsed_ms(Instant start, Instant now);

// The health of one recording under its own lock. A holder that failed leaves the record as it
// is: the lock is never treated as poisoned. No other recorder lock is taken while it is held.
class HealthCell {
 public:
  template <class F>
  auto with(F&& f) {
    std::lock_guard g(mu_);
    return f(health_);
  }

 private:
  std::mutex mu_;
  RecordingHealth health_;
};

// What a running recording's statuses are emitted with.
struct StatusContext {
  EmitFn emit;
  Instant start;
  std::shared_ptr<HealthCell> health;
  const Clock* clock = &steady_clock();

  // Emits the status derived from `held` (the health, held under its lock by the caller) with the elapsed
  // time. Once the recording is stopping only a final status ("idle") still goes out, so the pages
  // never see a stopping recording go back to "recording".
  void emit_status(const RecordingHealth& held) const;
};

}  // namespace vl::recorder
