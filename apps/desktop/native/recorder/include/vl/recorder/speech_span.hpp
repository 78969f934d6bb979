#pragma once
// The search for the student's own speech while the answer microphone is mixed in: runs of chunks
// judged to be the microphone's and voiced, with gaps of up to 300 ms bridged, become self-speech
// spans for the session.

#include <cstdint>
#include <optional>
#include <vector>

namespace vl::recorder {

struct SelfSpeechSpan {
  std::uint64_t from_ms = 0;
  std::uint64_t to_ms = 0;
  friend bool operator==(const SelfSpeechSpan&, const SelfSpeechSpan&) = default;
};

class SpeechSpanTracker {
 public:
  enum class State : std::uint8_t { Off, Armed, Open };

  // The answer microphone opened: spans are looked for from now on.
  void arm() { state_ = State::Armed; }
  // It closed: tracking stops and the span still open, if any, is handed back.
  std::optional<SelfSpeechSpan> disarm();
  // One chunk starting at `start_ms`; `own` when it is the student's voiced speech. A span that
  // this chunk closes is appended to `closed`. Nothing happens while Off.
  void observe(std::uint64_t start_ms, bool own, std::vector<SelfSpeechSpan>& closed);

  State state() const { return state_; }

 private:
  static constexpr std::uint64_t kChunkMs = 100;
  static constexpr std::uint64_t kBridgeMs = 300;

  State state_ = State::Off;
  SelfSpeechSpan span_;
};

}  // namespace vl::recorder
