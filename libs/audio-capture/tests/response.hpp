#pragma once
// The frequency response of a converter to 16 kHz, measured with sine tones: its gain across the
// passband, where the gain has fallen by 3 dB, and the strongest output that a full-scale tone
// above 8.5 kHz leaves behind. Such a tone has no place in 16 kHz audio, so every bit of output
// it gives is an alias. Shared by the converter's tests and the capture benchmark, which holds
// peer resamplers to the same figures.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "tone.hpp"

namespace vl::capture::testing {

// Converts a whole signal at the input rate; gives what came out at 16 kHz.
using Resample = std::function<std::vector<float>(const std::vector<float>&)>;

struct ResponseSweep {
  double rate = 48000;
  double pass_from_hz = 100;
  double pass_to_hz = 7000;
  double pass_step_hz = 100;
  double alias_from_hz = 8500;
  double alias_step_hz = 50;
  double seconds = 0.5;  // of each tone
};

struct Response {
  double passband_deviation_db = 0;  // the largest |gain| from pass_from_hz to pass_to_hz
  double edge_3db_hz = 0;            // where the gain first falls below -3 dB above the passband
  double worst_alias_db = -400;      // output power against the full-scale tone's
  double worst_alias_hz = 0;         // the input tone that gave it
};

// Output frames kept for a measurement: the first 0.1 s (the converter settling) and the last
// 20 ms (a block still in flight) are left out.
inline std::span<const float> steady_part(const std::vector<float>& out) {
  constexpr std::size_t kHead = 1600;
  constexpr std::size_t kTail = 320;
  if (out.size() <= kHead + kTail + 1600) return {};
  return {out.data() + kHead, out.size() - kHead - kTail};
}

// Gain in dB of a tone at `hz` of amplitude 0.5.
inline double gain_db(const Resample& resample, double rate, double hz, double seconds) {
  const auto out = resample(tone(hz, rate, static_cast<std::size_t>(rate * seconds)));
  const auto steady = steady_part(out);
  if (steady.empty()) return -400;
  return 20 * std::log10(std::max(fit_tone(steady, hz, 16000).amplitude, 1e-20) / 0.5);
}

// Everything a full-scale tone at `hz` leaves in the output, in dB against that tone's power.
inline double leftover_db(const Resample& resample, double rate, double hz, double seconds) {
  const auto out = resample(tone(hz, rate, static_cast<std::size_t>(rate * seconds), 1.0));
  const auto steady = steady_part(out);
  if (steady.empty()) return 0;
  double power = 0;
  for (float v : steady) power += double(v) * v;
  return 10 * std::log10(std::max(power / static_cast<double>(steady.size()), 1e-40) / 0.5);
}

inline Response measure_response(const Resample& resample, const ResponseSweep& sweep) {
  Response r;
  for (double hz = sweep.pass_from_hz; hz <= sweep.pass_to_hz + 1e-9; hz += sweep.pass_step_hz) {
    r.passband_deviation_db = std::max(r.passband_deviation_db, std::abs(gain_db(resample, sweep.rate, hz, sweep.seconds)));
  }
  // The -3 dB point, to 1 Hz, by bisection between the passband's end and 8 kHz.
  double low = sweep.pass_to_hz;
  double high = 7990;
  if (gain_db(resample, sweep.rate, high, sweep.seconds) >= -3) {
    r.edge_3db_hz = high;
  } else {
    while (high - low > 1) {
      const double mid = (low + high) / 2;
      (gain_db(resample, sweep.rate, mid, sweep.seconds) < -3 ? high : low) = mid;
    }
    r.edge_3db_hz = (low + high) / 2;
  }
  for (double hz = sweep.alias_from_hz; hz < sweep.rate / 2; hz += sweep.alias_step_hz) {
    const double db = leftover_db(resample, sweep.rate, hz, sweep.seconds);
    if (db > r.worst_alias_db) r.worst_alias_db = db, r.worst_alias_hz = hz;
  }
  return r;
}

}  // namespace vl::capture::testing
