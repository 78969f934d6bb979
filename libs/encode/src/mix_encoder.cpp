/*
 * Turns the samples of two sources into one timeline of Opus packets, speech marks and chunk
 * records. begin() sets the start time, without which a step builds nothing; push_samples() fills
 * the rings. Each step works out from the clock how many chunks are due, and for each one
 * mix_chunk() takes the samples and picks a label, then encode_chunk_items() runs the gate and
 * encodes. The clock alone drives progress, so a source that delivers late or not at all gives
 * zeros in its chunk, not a delay.
 */
#include "vl/encode/mix_encoder.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "saturate.hpp"

namespace vl::encode {
namespace {

constexpr double kSpeakerFloorDb = -52.0;  // a source at or below this level is not speaking
constexpr double kSpeakerLeadDb = 6.0;     // how far one source must lead to win the chunk alone
constexpr std::uint64_t kHoldMs = 300;     // the computer's sound keeps a Both chunk this long
constexpr std::uint32_t kChunkMs32 = kChunkMs;

bool uses_mic(SourceMode mode) { return mode != SourceMode::System; }
bool uses_system(SourceMode mode) { return mode != SourceMode::Mic; }

}  // namespace

AudioClock make_audio_clock() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

// Only a pointer to the clock is kept, so the clock must outlive this object and its copies.
MonotonicClock::MonotonicClock(const vl::Clock& clock) : clock_(&clock), origin_(clock.now()) {}

std::uint64_t MonotonicClock::now_ms() const {
  const auto elapsed = clock_->now() - origin_;
  // A negative duration cast to an unsigned type would become a huge time.
  if (elapsed.count() <= 0) return 0;
  // A steady-clock duration in milliseconds always fits a u64.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Both comparisons are strict, so a lead of exactly 6 dB still gives Both. With the microphone at
// -30 dB, a system level of -40 gives Mic (-30 > -34), while -35 gives Both.
std::optional<SpeakerLabel> decide_speaker(double mic_db, double system_db) {
  const bool mic_loud = mic_db > kSpeakerFloorDb;
  const bool system_loud = system_db > kSpeakerFloorDb;
  if (!mic_loud) {
    if (system_loud) return SpeakerLabel::System;
    return std::nullopt;
  }
  if (!system_loud || mic_db > system_db + kSpeakerLeadDb) return SpeakerLabel::Mic;
  if (system_db > mic_db + kSpeakerLeadDb) return SpeakerLabel::System;
  return SpeakerLabel::Both;
}

MixEncoder::MixEncoder(MonotonicClock clock, std::unique_ptr<VoiceGate> gate, SourceMode mode,
                       std::unique_ptr<FrameEncoder> encoder, AudioClock audio_clock)
    : clock_(clock),
      source_mode_(mode),
      gate_(std::move(gate)),
      encoder_(std::move(encoder)),
      audio_clock_(std::move(audio_clock)) {}

void MixEncoder::begin() {
  gate_->reset();
  hangover_left_ = 0;
  voiced_run_ = 0;
  silence_run_ = 0;
  since_voice_ = 0;
  in_speech_ = false;
  speaking_ = false;
  next_ms_ = 0;
  audio_clock_->store(0);
  // A running timeline keeps its start, chunk counter and queued samples, so later chunks do not
  // start again at 0.
  if (start_ms_) return;
  start_ms_ = clock_.now_ms();
  chunk_index_ = 0;
  hold_until_ms_ = 0;
  mic_.clear();
  system_.clear();
  speaker_label_ = source_mode_ == SourceMode::System ? SpeakerLabel::System : SpeakerLabel::Mic;
}

void MixEncoder::push_samples(Ring ring, std::span<const std::int16_t> batch) {
  if (ring == Ring::Mic) {
    if (uses_mic(source_mode_)) mic_.push(batch);
  } else if (uses_system(source_mode_)) {
    system_.push(batch);
  }
}

void MixEncoder::set_source_mode(SourceMode mode) {
  // What counts is whether a ring's use changes: going from Mic to Both keeps the queued
  // microphone samples.
  if (uses_mic(source_mode_) != uses_mic(mode)) mic_.clear();
  if (uses_system(source_mode_) != uses_system(mode)) system_.clear();
  source_mode_ = mode;
  if (mode == SourceMode::Mic) speaker_label_ = SpeakerLabel::Mic;
  if (mode == SourceMode::System) speaker_label_ = SpeakerLabel::System;
}

// The result points into the scratch buffers, so it holds only until the next call.
MixEncoder::Mixed MixEncoder::mix_chunk(std::uint64_t start) {
  // A short take leaves the rest at zero: with 1000 samples queued, the chunk ends in 600 zeros.
  mic_buf_.fill(0);
  system_buf_.fill(0);
  const bool mic_present = uses_mic(source_mode_) && mic_.take(mic_buf_) > 0;
  const bool system_present = uses_system(source_mode_) && system_.take(system_buf_) > 0;
  const double mic_db = mic_present ? level_db(mic_buf_) : kSilenceDb;
  const double system_db = system_present ? level_db(system_buf_) : kSilenceDb;

  const std::optional<SpeakerLabel> decision = decide_speaker(mic_db, system_db);
  // A win at 1000 ms sets the hold to 1300, so in Both mode the chunks at 1000, 1100 and 1200
  // carry the computer's sound alone, and each further win extends it. Microphone samples taken
  // meanwhile are left out of the mix.
  if (decision == SpeakerLabel::System) hold_until_ms_ = saturating_add(start, kHoldMs);

  // When neither ring had samples, mic_buf_ is all zeros and a silent chunk is encoded.
  Mixed mixed{speaker_label_, &mic_buf_};
  if (source_mode_ == SourceMode::Both && start < hold_until_ms_) {
    mixed = {SpeakerLabel::System, &system_buf_};
  } else {
    if (mic_present && system_present) {
      for (std::size_t i = 0; i < kChunkSamples; ++i) {
        // Added as int, because two loud samples overflow 16 bits: 30000 + 10000 is clamped to
        // 32767.
        const int sum = int{mic_buf_[i]} + int{system_buf_[i]};
        sum_buf_[i] = static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
      }
      mixed.samples = &sum_buf_;
    } else if (system_present) {
      mixed.samples = &system_buf_;
    }
    switch (source_mode_) {
      case SourceMode::Mic: mixed.label = SpeakerLabel::Mic; break;
      case SourceMode::System: mixed.label = SpeakerLabel::System; break;
      case SourceMode::Both: mixed.label = decision.value_or(speaker_label_); break;
    }
  }
  speaker_label_ = mixed.label;
  return mixed;
}

std::expected<void, EncodeError> MixEncoder::encode_chunk_items(std::uint64_t start, const Mixed& chunk,
                                                                MixOutput& out) {
  const bool voiced = gate_->is_voice(*chunk.samples);
  bool counts_as_speech = false;
  bool span_ended = false;
  std::uint32_t silence_ms = 0;
  if (voiced) {
    ++voiced_run_;
    // A short noise does not count as confirmed voice: from a count of 5, three voiced chunks in a
    // row give 6, 7 and then 0.
    since_voice_ = voiced_run_ >= voiced_run_threshold_ ? 0 : saturating_add(since_voice_, 1u);
    silence_run_ = 0;
    in_speech_ = true;
    hangover_left_ = hangover_chunks_;
    counts_as_speech = true;
  } else {
    voiced_run_ = 0;
    since_voice_ = saturating_add(since_voice_, 1u);
    silence_run_ = saturating_add(silence_run_, 1u);
    silence_ms = saturating_mul(silence_run_, kChunkMs32);
    if (hangover_left_ > 0) {
      --hangover_left_;
      // The eighth unvoiced chunk in a row still counts as speech and ends the span. If the last
      // voiced chunk starts at 1000 ms, the eighth covers 1800 to 1900 and the end mark says 1900.
      if (hangover_left_ == 0) {
        span_ended = true;
        in_speech_ = false;
      }
      counts_as_speech = true;
    }
  }

  if (counts_as_speech && !speaking_) {
    speaking_ = true;
    out.items.emplace_back(SpeechStart{start});
  } else if (!counts_as_speech && speaking_) {
    speaking_ = false;
    out.items.emplace_back(SpeechEnd{next_ms_});
  }

  auto packets = encode_chunk(*encoder_, *chunk.samples);
  if (!packets) return std::unexpected(packets.error());
  out.items.emplace_back(Audio{std::move(*packets), start});
  next_ms_ = saturating_add(start, kChunkMs);

  // The end mark follows the chunk's audio, since the span includes that chunk.
  if (span_ended && speaking_) {
    speaking_ = false;
    out.items.emplace_back(SpeechEnd{next_ms_});
  }
  out.chunks.push_back(ChunkInfo{start, silence_ms, saturating_mul(since_voice_, kChunkMs32), chunk.label, voiced,
                                 speaking_});
  return {};
}

void MixEncoder::drop_chunks(std::uint64_t count) {
  // What the chunks of a failed step would have taken is gone with them.
  std::array<std::int16_t, kChunkSamples> sink;
  // Stops once both rings are empty, so a large count after a long stall costs no idle rounds.
  for (std::uint64_t i = 0; i < count && !(mic_.empty() && system_.empty()); ++i) {
    if (uses_mic(source_mode_)) mic_.take(sink);
    if (uses_system(source_mode_)) system_.take(sink);
  }
}

std::expected<MixOutput, EncodeError> MixEncoder::mix_encode_step() {
  MixOutput out;
  if (!start_ms_) {
    audio_clock_->store(0);
    return out;
  }
  const std::uint64_t start_ms = *start_ms_;
  const std::uint64_t now = clock_.now_ms();
  // Only whole chunks count: 350 ms after the start, due is 3, for chunks 0 to 2.
  const std::uint64_t due = now > start_ms ? (now - start_ms) / kChunkMs : 0;
  if (due > chunk_index_) {
    out.items.reserve(due - chunk_index_);
    out.chunks.reserve(due - chunk_index_);
  }
  // Each chunk is mixed and encoded before the next is taken, so a long stall needs no more than
  // one chunk of scratch; the result is the same as taking every chunk first.
  for (std::uint64_t k = chunk_index_; k < due; ++k) {
    const std::uint64_t start = k * kChunkMs;
    const Mixed chunk = mix_chunk(start);
    if (auto done = encode_chunk_items(start, chunk, out); !done) {
      // If chunk 4 fails with due at 7, the samples of chunks 5 and 6 are dropped too, which keeps
      // the rings in line with the counter.
      drop_chunks(due - k - 1);
      chunk_index_ = due;
      return std::unexpected(done.error());
    }
  }
  // The counter never moves back, so no chunk number is built twice.
  chunk_index_ = std::max(chunk_index_, due);
  // The clock is read again so that the published time includes the time spent encoding.
  const std::uint64_t end = clock_.now_ms();
  audio_clock_->store(end > start_ms ? end - start_ms : 0);
  return out;
}

std::expected<MixOutput, EncodeError> MixEncoder::finish() {
  auto result = mix_encode_step();
  if (result && speaking_) {
    speaking_ = false;
    result->items.emplace_back(SpeechEnd{next_ms_});
  }
  // Runs after a failed step too; samples short of a full due chunk are discarded with the rings.
  start_ms_.reset();
  mic_.clear();
  system_.clear();
  return result;
}

}  // namespace vl::encode
