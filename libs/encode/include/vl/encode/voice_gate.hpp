#pragma once
// Levels of sample blocks and the voice gate that judges each 100 ms chunk.

#include <cstdint>
#include <span>

namespace vl::encode {

// The level of a block with no signal at all (empty, or an RMS of 1e-6 or less).
inline constexpr double kSilenceDb = -120.0;

// The RMS level of 16-bit samples in dB full scale (samples divided by 32768), or kSilenceDb.
double level_db(std::span<const std::int16_t> samples);

// Judges one chunk at a time, in timeline order; the pipeline thread alone calls it.
class VoiceGate {
 public:
  virtual ~VoiceGate() = default;
  virtual bool is_voice(std::span<const std::int16_t> samples) = 0;
  virtual void reset() = 0;
};

// A chunk is voiced when its level clears both a fixed minimum and the running noise floor by a
// margin. The floor follows quieter chunks quickly (half the gap per chunk) and creeps up slowly
// otherwise, so a steady hum is learned as floor while speech onsets stand out.
class EnergyGate final : public VoiceGate {
 public:
  bool is_voice(std::span<const std::int16_t> samples) override { return judge_level(level_db(samples)); }
  void reset() override { floor_db_ = min_db_; }

  // The verdict for a chunk of the given level; moves the floor.
  bool judge_level(double level);
  double floor_db() const { return floor_db_; }

 private:
  double margin_db_ = 8.0;
  double min_db_ = -52.0;
  double floor_max_db_ = -25.0;
  double fall_ = 0.5;
  double rise_db_ = 0.02;
  double floor_db_ = -52.0;
};

}  // namespace vl::encode
