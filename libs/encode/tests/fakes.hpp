#pragma once
// Test doubles for the encoder's seams: a gate that answers from a script and a frame encoder that
// records the frames it is given and answers with scripted results.

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "vl/encode/opus_encoder.hpp"
#include "vl/encode/voice_gate.hpp"

namespace vl::encode::testing {

// Answers each chunk with the next verdict of its script, then false.
class ScriptedGate final : public VoiceGate {
 public:
  explicit ScriptedGate(std::deque<bool> verdicts) : verdicts_(std::move(verdicts)) {}
  bool is_voice(std::span<const std::int16_t>) override {
    if (verdicts_.empty()) return false;
    const bool v = verdicts_.front();
    verdicts_.pop_front();
    return v;
  }
  void reset() override { ++resets; }
  int resets = 0;

 private:
  std::deque<bool> verdicts_;
};

// Records every frame; each encode returns the next scripted result (then 3), and a successful
// one writes a packet of that many bytes starting with the frame's first sample's low byte.
class RecordingEncoder final : public FrameEncoder {
 public:
  struct Log {
    std::vector<std::vector<std::int16_t>> frames;
    std::vector<int> frame_sizes;
    std::deque<int> results;
  };
  explicit RecordingEncoder(std::shared_ptr<Log> log) : log_(std::move(log)) {}

  int channels() const override { return 1; }
  int encode(std::span<const std::int16_t> pcm, int frame_size, std::span<std::uint8_t> out) override {
    log_->frames.emplace_back(pcm.begin(), pcm.end());
    log_->frame_sizes.push_back(frame_size);
    int n = 3;
    if (!log_->results.empty()) {
      n = log_->results.front();
      log_->results.pop_front();
    }
    for (int i = 0; i < n && i < static_cast<int>(out.size()); ++i) out[static_cast<std::size_t>(i)] = 0;
    if (n > 0) out[0] = static_cast<std::uint8_t>(pcm[0] & 0xFF);
    return n;
  }

 private:
  std::shared_ptr<Log> log_;
};

}  // namespace vl::encode::testing
