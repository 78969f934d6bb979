// The four-lane FFT against the DFT's definition, for the sizes the converter uses and for every
// kind of butterfly: radix 4 and 2, the small odd primes, and a large prime alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "../src/lane_fft.hpp"

namespace vl::capture::detail {
namespace {

using Signal = std::vector<std::complex<double>>;

Signal dft(const Signal& x, int sign) {
  const std::size_t n = x.size();
  Signal out(n);
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t j = 0; j < n; ++j) {
      out[k] += x[j] * std::polar(1.0, sign * 2.0 * std::numbers::pi * static_cast<double>(j * k % n) / static_cast<double>(n));
    }
  }
  return out;
}

// Lane `lane` of a LaneComplex list as one signal.
Signal lane_of(const std::vector<LaneComplex>& v, std::size_t lane) {
  Signal out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = {v[i].re[lane], v[i].im[lane]};
  return out;
}

TEST(LaneFft, EachLaneIsTheDftOfItsOwnInputBothWays) {
  for (std::size_t n : {1u, 2u, 4u, 8u, 3u, 5u, 7u, 12u, 60u, 90u, 160u, 270u, 441u, 61u, 2u * 59u}) {
    SCOPED_TRACE(n);
    LaneFft fft(n);
    ASSERT_TRUE(fft.ready());
    std::vector<LaneComplex> in(n);
    // Different signals in the four lanes: a lane mixed up with another would show.
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const double t = static_cast<double>(i * (lane + 1));
        in[i].re[lane] = static_cast<float>(std::sin(0.37 * t) + 0.1 * static_cast<double>(lane));
        in[i].im[lane] = static_cast<float>(std::cos(1.3 * t + static_cast<double>(lane)));
      }
    }
    const std::vector<LaneComplex> kept = in;
    std::vector<LaneComplex> spectrum(n), back(n);
    fft.forward(in.data(), spectrum.data());
    fft.inverse(spectrum.data(), back.data());
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      const Signal x = lane_of(kept, lane);
      const Signal want = dft(x, -1);
      const Signal got = lane_of(spectrum, lane);
      const Signal round = lane_of(back, lane);
      const double tolerance = 2e-5 * static_cast<double>(n);
      for (std::size_t k = 0; k < n; ++k) {
        ASSERT_LT(std::abs(got[k] - want[k]), tolerance) << "lane " << lane << " bin " << k;
        ASSERT_LT(std::abs(round[k] - x[k] * static_cast<double>(n)), tolerance) << "lane " << lane << " sample " << k;
      }
      // The input is only read.
      ASSERT_EQ(lane_of(in, lane), x);
    }
    // Read only up to a point: what lies past it counts as zero, whatever it holds.
    const std::size_t nonzero = (n + 1) / 2;
    fft.forward(in.data(), spectrum.data(), nonzero);
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      Signal x = lane_of(kept, lane);
      std::fill(x.begin() + static_cast<std::ptrdiff_t>(nonzero), x.end(), 0.0);
      const Signal want = dft(x, -1);
      const Signal got = lane_of(spectrum, lane);
      for (std::size_t k = 0; k < n; ++k) ASSERT_LT(std::abs(got[k] - want[k]), 2e-5 * static_cast<double>(n)) << "lane " << lane << " bin " << k;
    }
  }
}

}  // namespace
}  // namespace vl::capture::detail
