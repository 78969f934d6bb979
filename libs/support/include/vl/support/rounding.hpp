#pragma once
// Rounding half away from zero, as std::round, without the C library's call: mingw-w64's adds a
// half and drops the fraction, which takes the largest double below one half up to 1, and its
// lround gives a 32-bit long. Values both targets must agree on are rounded here.

#include <cmath>
#include <limits>

namespace vl {

inline double round_half_away(double x) {
  const double whole = std::trunc(x);
  return std::fabs(x - whole) >= 0.5 ? whole + std::copysign(1.0, x) : whole;
}

// Rounded half away from zero and held to the integer type's range; NaN gives 0.
template <class Int>
Int round_to(double x) {
  using limits = std::numeric_limits<Int>;
  if (std::isnan(x)) return 0;
  const double r = round_half_away(x);
  if (r <= static_cast<double>(limits::min())) return limits::min();
  if (r >= static_cast<double>(limits::max())) return limits::max();
  return static_cast<Int>(r);
}

}  // namespace vl
