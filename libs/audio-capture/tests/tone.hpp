#pragma once
// Test helpers: synthetic tones and their measurement.

#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

namespace vl::capture::testing {

inline std::vector<float> tone(double hz, double rate, std::size_t frames, double amplitude = 0.5) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return out;
}

struct ToneFit {
  double amplitude = 0;  // of the best-fitting sine at the given frequency
  double snr_db = 0;     // that sine's power against everything else
};

// Least-squares fit of a sine of frequency `hz` (amplitude and phase free) to `x`.
inline ToneFit fit_tone(std::span<const float> x, double hz, double rate) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    const double s = std::sin(w), c = std::cos(w);
    ss += s * s, sc += s * c, cc += c * c, xs += x[i] * s, xc += x[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det;
  const double b = (xc * ss - xs * sc) / det;
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    const double fit = a * std::sin(w) + b * std::cos(w);
    signal += fit * fit;
    noise += (x[i] - fit) * (x[i] - fit);
  }
  return {std::hypot(a, b), 10 * std::log10(signal / noise)};
}

// Strength of the component at `hz`, as the amplitude of the fitted sine.
inline double amplitude_at(std::span<const float> x, double hz, double rate) { return fit_tone(x, hz, rate).amplitude; }

}  // namespace vl::capture::testing
