/*
 * Lets a sink stop its own capture without a deadlock: the stream callbacks mark their thread with
 * the supervisor they serve, and stop checks that mark before it joins. The rest turns sources and
 * errors into text.
 */
#include "vl/capture/types.hpp"

#include <array>
#include <utility>

#include "own_thread.hpp"

namespace vl::capture {
namespace {

thread_local std::thread::id t_serving;  // the supervisor this thread works for, if any

}  // namespace

// Keeps the outer mark, so that nested scopes restore it in turn.
OnSupervisorsBehalf::OnSupervisorsBehalf(std::thread::id supervisor) noexcept
    : previous_(std::exchange(t_serving, supervisor)) {}

OnSupervisorsBehalf::~OnSupervisorsBehalf() { t_serving = previous_; }

bool on_supervisors_thread(std::thread::id supervisor) {
  return supervisor == std::this_thread::get_id() || supervisor == t_serving;
}

void CaptureHandle::stop() {
  control_.send(CaptureControl::Stop);
  if (thread_.joinable()) {
    // thread_ stays joinable here, so a later stop from another thread can still join it.
    if (on_supervisors_thread(thread_.get_id())) return;
    thread_.join();
  }
  control_ = Sender<CaptureControl>();
}

void CaptureHandle::release() noexcept {
  stop();
  // Stopped from one of the supervisor's own threads: it ends on the Stop without us.
  if (thread_.joinable()) thread_.detach();
}

std::string_view source_text(CaptureSource source) {
  return source == CaptureSource::Mic ? "Mic" : "System";
}

CaptureSource event_source(const CaptureEvent& event) {
  return std::visit([](const auto& e) { return e.source; }, event);
}

std::string CaptureError::text() const {
  static constexpr std::array<std::string_view, 4> prefixes = {"no device: ", "audio backend: ", "format: ", "io: "};
  // Indexed by kind, so the prefixes must keep the order of its values.
  std::string out(prefixes[static_cast<std::size_t>(kind)]);
  out += message;
  return out;
}

}  // namespace vl::capture
