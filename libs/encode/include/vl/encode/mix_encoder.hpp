#pragma once
// The encoder side of the audio path. The pipeline thread appends every batch of 16 kHz mono
// samples to the ring of its source and then runs a step; the step cuts the audio timeline into
// 100 ms chunks, and for every chunk that has come due it decides whose voice it carries, mixes,
// runs the voice gate and encodes five 20 ms Opus packets.
//
// The audio timeline counts milliseconds from begin(); chunk k covers 100·k to 100·k + 100 ms.
// A MixEncoder belongs to one thread and takes no lock; only the audio clock is shared.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vl/encode/encoded_item.hpp"
#include "vl/encode/opus_encoder.hpp"
#include "vl/encode/sample_ring.hpp"
#include "vl/encode/voice_gate.hpp"
#include "vl/support/clock.hpp"

namespace vl::encode {

inline constexpr std::uint64_t kChunkMs = 100;

// Which rings feed the chunks.
enum class SourceMode : std::uint8_t { Mic = 0, System = 1, Both = 2 };

// Whose voice a chunk carries.
enum class SpeakerLabel : std::uint8_t { Mic = 0, System = 1, Both = 2 };

// Milliseconds of audio timeline elapsed, written by every step and read by the session task.
using AudioClock = std::shared_ptr<std::atomic<std::uint64_t>>;
AudioClock make_audio_clock();

// Whole milliseconds since the moment it was built, on an injected clock; 0 before that moment.
class MonotonicClock {
 public:
  explicit MonotonicClock(const vl::Clock& clock = vl::steady_clock());
  std::uint64_t now_ms() const;

 private:
  const vl::Clock* clock_;
  vl::Instant origin_;
};

// The speaker decision for one chunk from the microphone and system levels, or nullopt when both
// are too quiet to tell (the previous label is then kept).
std::optional<SpeakerLabel> decide_speaker(double mic_db, double system_db);

// One record per chunk, for the recorder's search for the student's own speech.
struct ChunkInfo {
  std::uint64_t start_ms = 0;
  std::uint32_t silence_ms = 0;      // 100 × unvoiced chunks in a row up to this one; 0 when voiced
  std::uint32_t since_voice_ms = 0;  // 100 × chunks since the voiced run last confirmed voice
  SpeakerLabel speaker = SpeakerLabel::Both;
  bool voiced = false;
  bool speaking = false;  // after this chunk's items
  friend bool operator==(const ChunkInfo&, const ChunkInfo&) = default;
};

struct MixOutput {
  std::vector<EncodedItem> items;
  std::vector<ChunkInfo> chunks;
};

class MixEncoder {
 public:
  // The ring a batch goes to: the microphone's or the computer's sound.
  enum class Ring : std::uint8_t { Mic = 0, System = 1 };

  MixEncoder(MonotonicClock clock, std::unique_ptr<VoiceGate> gate, SourceMode mode,
             std::unique_ptr<FrameEncoder> encoder, AudioClock audio_clock);

  // Starts the timeline (unless it runs already) and clears the gate state. No chunk is ever held
  // back between steps (each step returns every chunk it builds), so nothing else needs emptying.
  void begin();
  // Appends a batch to its source's ring; a batch of a source the mode leaves out is dropped.
  void push_samples(Ring ring, std::span<const std::int16_t> batch);
  // Builds every chunk that has come due. On failure nothing of the step is returned, although the
  // rings and the chunk counter have moved past every due chunk.
  std::expected<MixOutput, EncodeError> mix_encode_step();
  // Switches the rings in use; a ring whose use changes is emptied. Run a step first, so that the
  // chunks already due are built under the old mode.
  void set_source_mode(SourceMode mode);
  // A last step that closes an open speech span; then the timeline stops and the rings are emptied.
  std::expected<MixOutput, EncodeError> finish();

  SourceMode source_mode() const { return source_mode_; }
  SpeakerLabel speaker_label() const { return speaker_label_; }
  bool speaking() const { return speaking_; }
  std::size_t queued(Ring which) const { return which == Ring::Mic ? mic_.size() : system_.size(); }

 private:
  struct Mixed {
    SpeakerLabel label;
    const std::array<std::int16_t, kChunkSamples>* samples;
  };

  Mixed mix_chunk(std::uint64_t start);
  std::expected<void, EncodeError> encode_chunk_items(std::uint64_t start, const Mixed& chunk, MixOutput& out);
  void drop_chunks(std::uint64_t count);

  std::optional<std::uint64_t> start_ms_;
  SampleRing mic_;
  SampleRing system_;
  MonotonicClock clock_;
  std::uint64_t chunk_index_ = 0;
  std::uint64_t hold_until_ms_ = 0;
  SourceMode source_mode_;
  SpeakerLabel speaker_label_ = SpeakerLabel::Both;
  std::unique_ptr<VoiceGate> gate_;
  std::uint64_t hangover_chunks_ = 8;
  std::uint64_t voiced_run_threshold_ = 3;
  std::uint64_t hangover_left_ = 0;
  std::uint64_t voiced_run_ = 0;
  std::uint32_t silence_run_ = 0;
  std::uint32_t since_voice_ = 0;
  bool in_speech_ = false;
  std::unique_ptr<FrameEncoder> encoder_;
  AudioClock audio_clock_;
  std::uint64_t next_ms_ = 0;
  bool speaking_ = false;

  // Scratch for one chunk: each source's take and their saturating sum.
  std::array<std::int16_t, kChunkSamples> mic_buf_{};
  std::array<std::int16_t, kChunkSamples> system_buf_{};
  std::array<std::int16_t, kChunkSamples> sum_buf_{};
};

}  // namespace vl::encode
