#include "vl/encode/voice_gate.hpp"

#include <algorithm>
#include <cmath>

namespace vl::encode {

double level_db(std::span<const std::int16_t> samples) {
  if (samples.empty()) return kSilenceDb;
  double sum = 0.0;
  for (const std::int16_t s : samples) {
    const double v = static_cast<double>(s) / 32768.0;
    sum += v * v;
  }
  const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
  if (rms <= 1e-6) return kSilenceDb;
  return 20.0 * std::log10(rms);
}

bool EnergyGate::judge_level(double level) {
  const bool voiced = level > min_db_ && level > floor_db_ + margin_db_;
  // A chunk with no signal at all (a re-open gap, an empty ring, a silent loopback) says nothing
  // about the room's noise. Letting it pull the floor down by half of a ~70 dB gap would make
  // ordinary room noise count as voice for minutes while the floor creeps back up.
  if (level <= kSilenceDb) return voiced;
  if (level < floor_db_) {
    floor_db_ += (level - floor_db_) * fall_;
  } else {
    floor_db_ = std::min(floor_db_ + rise_db_, floor_max_db_);
  }
  return voiced;
}

}  // namespace vl::encode
