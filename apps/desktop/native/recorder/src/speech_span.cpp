/*
 * Joins a run of own voiced chunks into one span, bridging pauses of up to kBridgeMs between them.
 */
#include "vl/recorder/speech_span.hpp"

namespace vl::recorder {

// Hands back the span still open, which observe has not reported, so the caller must send it.
std::optional<SelfSpeechSpan> SpeechSpanTracker::disarm() {
  bool was_open = state_ == State::Open;
  state_ = State::Off;
  if (!was_open) return std::nullopt;
  return span_;
}

void SpeechSpanTracker::observe(std::uint64_t start_ms, bool own, std::vector<SelfSpeechSpan>& closed) {
  switch (state_) {
    case State::Off:
      return;
    case State::Armed:
      if (own) {
        span_ = {start_ms, start_ms + kChunkMs};
        state_ = State::Open;
      }
      return;
    case State::Open:
      if (own) {
        if (start_ms <= span_.to_ms + kBridgeMs) {
          span_.to_ms = start_ms + kChunkMs;
        } else {
          closed.push_back(span_);
          span_ = {start_ms, start_ms + kChunkMs};
        }
      } else if (start_ms + kChunkMs > span_.to_ms + kBridgeMs) {
        closed.push_back(span_);
        state_ = State::Armed;
      }
      return;
  }
}

}  // namespace vl::recorder
