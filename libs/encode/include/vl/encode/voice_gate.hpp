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

// The gate's six values, in the order the recorder gives them; the defaults are the recording's.
struct EnergyGateSettings {
  double margin_db = 8.0;       // how far above the noise floor a voiced chunk must be
  double min_db = -52.0;        // the level a voiced chunk must exceed; the floor after reset()
  double floor_max_db = -25.0;  // the highest the floor may rise to
  double fall = 0.5;            // the fraction of the gap by which the floor falls to a quieter chunk
  double rise_db = 0.02;        // how far the floor rises after a chunk that is not quieter
  double floor_db = -52.0;      // the starting noise floor
};

// A chunk is voiced when its level clears both a fixed minimum and the running noise floor by a
// margin. The floor follows quieter chunks quickly (half the gap per chunk) and creeps up slowly
// otherwise, so a steady hum is learned as floor while speech onsets stand out.
class EnergyGate final : public VoiceGate {
 public:
  explicit EnergyGate(const EnergyGateSettings& settings = {})
      : margin_db_(settings.margin_db),
        min_db_(settings.min_db),
        floor_max_db_(settings.floor_max_db),
        fall_(settings.fall),
        rise_db_(settings.rise_db),
        floor_db_(settings.floor_db) {}

  bool is_voice(std::span<const std::int16_t> samples) override { return judge_level(level_db(samples)); }
  void reset() override { floor_db_ = min_db_; }

  // The verdict for a chunk of the given level; moves the floor.
  bool judge_level(double level);
  double floor_db() const { return floor_db_; }

 private:
  double margin_db_;
  double min_db_;
  double floor_max_db_;
  double fall_;
  double rise_db_;
  double floor_db_;
};

}  // namespace vl::encode
