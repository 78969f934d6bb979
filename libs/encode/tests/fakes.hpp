#pragma once
// Test doubles for the encoder's seams: a gate that answers from a script and a frame encoder that
// records the frames it is given and answers with scripted results.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "vl/encode/opus_encoder.hpp"
#include "vl/encode/voice_gate.hpp"
#include "vl/support/clock.hpp"

namespace vl::encode::testing {

// A clock whose readings are scripted, one per call of now() (in milliseconds after an hour), the
// last repeated; for seeing which reading a caller uses.
class ScriptedClock final : public vl::Clock {
 public:
  explicit ScriptedClock(std::deque<std::int64_t> readings_ms) : readings_(std::move(readings_ms)) {}
  vl::Instant now() const override {
    const std::int64_t ms = readings_.front();
    if (readings_.size() > 1) readings_.pop_front();
    return vl::Instant{} + std::chrono::hours(1) + std::chrono::milliseconds(ms);
  }
  void wait_until(std::unique_lock<std::mutex>&, std::condition_variable_any&, vl::Instant) const override {}

 private:
  mutable std::deque<std::int64_t> readings_;
};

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

// Records every frame and the output buffer it was handed; each encode returns the next scripted
// result (then 3), and a successful one fills that many bytes of the buffer (as far as it goes)
// with 0xA5, except the first, which is the low byte of the frame's first sample.
class RecordingEncoder final : public FrameEncoder {
 public:
  struct Log {
    std::vector<std::vector<std::int16_t>> frames;
    std::vector<int> frame_sizes;
    std::vector<std::size_t> buffer_sizes;
    std::size_t dirty_buffers = 0;  // buffers that held anything but zeros when handed over
    std::deque<int> results;
  };
  explicit RecordingEncoder(std::shared_ptr<Log> log) : log_(std::move(log)) {}

  int channels() const override { return 1; }
  int encode(std::span<const std::int16_t> pcm, int frame_size, std::span<std::uint8_t> out) override {
    log_->frames.emplace_back(pcm.begin(), pcm.end());
    log_->frame_sizes.push_back(frame_size);
    log_->buffer_sizes.push_back(out.size());
    if (std::any_of(out.begin(), out.end(), [](std::uint8_t b) { return b != 0; })) ++log_->dirty_buffers;
    int n = 3;
    if (!log_->results.empty()) {
      n = log_->results.front();
      log_->results.pop_front();
    }
    const auto filled = std::min(out.size(), static_cast<std::size_t>(std::max(n, 0)));
    std::fill_n(out.begin(), filled, std::uint8_t{0xA5});
    if (filled > 0) out[0] = static_cast<std::uint8_t>(pcm[0] & 0xFF);
    return n;
  }

 private:
  std::shared_ptr<Log> log_;
};

}  // namespace vl::encode::testing
