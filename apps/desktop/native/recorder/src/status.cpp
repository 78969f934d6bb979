/*
 * Turns the state of a recording into JSON text and passes it to the emit function. capture_status
 * derives the status from the health, and StatusContext::emit_status adds the elapsed time and
 * sends the result; command_status builds a status without any health. Optional members that hold
 * no value are left out of the JSON, not written as null.
 */
#include "vl/recorder/status.hpp"

#include <ratio>
#include <type_traits>

#include "vl/json/writer.hpp"

namespace vl::recorder {
namespace {

std::string_view status_text(StatusKind kind) {
  switch (kind) {
    case StatusKind::Starting: return "starting";
    case StatusKind::Recording: return "recording";
    case StatusKind::Stopping: return "stopping";
    case StatusKind::Idle: return "idle";
    case StatusKind::Error: return "error";
  }
  return "error";
}

// Writes its comma first, so another member must already stand in the object.
void write_member(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  out += ',';
  json::write_string(out, key);
  out += ':';
  json::write_string(out, *value);
}

}  // namespace

std::string write_capture_status(const CaptureStatus& status) {
  std::string out = "{\"status\":";
  json::write_string(out, status_text(status.status));
  out += ",\"degraded\":";
  json::write_bool(out, status.degraded);
  out += ",\"elapsedMs\":";
  json::write_uint(out, status.elapsed_ms);
  write_member(out, "detail", status.detail);
  write_member(out, "lost", status.lost);
  write_member(out, "closed", status.closed);
  out += '}';
  return out;
}

CaptureStatus command_status(StatusKind kind, std::optional<std::string> detail) {
  CaptureStatus status;
  status.status = kind;
  status.detail = std::move(detail);
  return status;
}

void emit_capture_state(const EmitFn& emit, const CaptureStatus& status) {
  emit(kCaptureStateEvent, write_capture_status(status));
}

// The payload is a bare JSON string, quotes included, not an object.
void emit_capture_notice(const EmitFn& emit, std::string_view text) {
  std::string payload;
  json::write_string(payload, text);
  emit(kCaptureNoticeEvent, std::move(payload));
}

CaptureStatus capture_status(const RecordingHealth& health) {
  using capture::CaptureSource;
  CaptureStatus status;
  switch (health.connection) {
    case kLive:
    case kReconnecting: {
      status.status = StatusKind::Recording;
      status.degraded = health.connection == kReconnecting;
      // One loss fits in a status, so the computer's sound wins when both sources are lost. A loss
      // leaves degraded alone, which follows the connection only.
      if (auto it = health.lost_by_source.find(CaptureSource::System); it != health.lost_by_source.end()) {
        status.lost = "computer_sound";
        status.detail = it->second;
      } else if (auto mic = health.lost_by_source.find(CaptureSource::Mic); mic != health.lost_by_source.end()) {
        status.lost = "microphone";
        status.detail = mic->second;
      }
      break;
    }
    case kFinished:
      status.status = StatusKind::Idle;
      // Other reasons leave closed without a value, so the JSON has no such member.
      if (health.closed_reason == kClosedReplaced) status.closed = "replaced";
      if (health.closed_reason == kClosedRefused) status.closed = "refused";
      break;
    default:
      status.status = StatusKind::Starting;
      break;
  }
  return status;
}

std::uint64_t elapsed_ms(Instant start, Instant now) {
  if (now <= start) return 0;
  // Differences of the raw counts in unsigned arithmetic: exact for every pair of instants, where
  // the signed subtraction could overflow.
  auto span = static_cast<std::uint64_t>(now.time_since_epoch().count()) -
              static_cast<std::uint64_t>(start.time_since_epoch().count());
  static_assert(std::is_same_v<Instant::period, std::nano>);
  // Rounds down to whole milliseconds: 1,999,999 ns gives 1. The assertion above guards this
  // divisor, which fits nanosecond ticks only.
  return span / 1'000'000u;
}

void StatusContext::emit_status(const RecordingHealth& held) const {
  CaptureStatus status = capture_status(held);
  // Once stopping has begun, only Idle still goes out, so a late connection change cannot show the
  // recording as running again.
  if (held.is_stopping && status.status != StatusKind::Idle) return;
  status.elapsed_ms = elapsed_ms(start, clock->now());
  emit_capture_state(emit, status);
}

}  // namespace vl::recorder
