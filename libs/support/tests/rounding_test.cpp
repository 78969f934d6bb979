/*
 * Pins rounding at the doubles where simpler formulas go wrong, and the clamping of results to the
 * target integer type.
 */
#include "vl/support/rounding.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(Rounding, HalvesGoAwayFromZeroAndNothingBelowAHalfDoes) {
  // Adding 0.5 and flooring would fail here: 0.49999999999999994 + 0.5 gives 1.0 as a double, and
  // 4503599627370497 + 0.5 gives 4503599627370498.
  const struct {
    double in, out;
  } rows[] = {
      {0.49999999999999994, 0.0}, {-0.49999999999999994, -0.0}, {0.5, 1.0},  {-0.5, -1.0},
      {1.4999999999999998, 1.0},  {2.5, 3.0},                   {-2.5, -3.0}, {4503599627370497.0, 4503599627370497.0},
      {-1e300, -1e300},           {-0.0, -0.0},
  };
  for (const auto& row : rows) {
    const double got = vl::round_half_away(row.in);
    EXPECT_EQ(got, row.out) << row.in;
    // -0.0 equals 0.0, so the sign needs its own check: -0.49999999999999994 must give -0.0.
    EXPECT_EQ(std::signbit(got), std::signbit(row.out)) << row.in;
  }
}

TEST(Rounding, IntegersAreHeldToTheirRange) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(vl::round_to<std::int32_t>(nan), 0);
  EXPECT_EQ(vl::round_to<std::int32_t>(0.49999999999999994), 0);
  EXPECT_EQ(vl::round_to<std::int32_t>(-1.5), -2);
  EXPECT_EQ(vl::round_to<std::int32_t>(2147483646.5), 2147483647);
  EXPECT_EQ(vl::round_to<std::int32_t>(3e9), 2147483647);
  EXPECT_EQ(vl::round_to<std::int32_t>(-3e9), -2147483647 - 1);
  // Rounds to -1 first, then is held at the unsigned minimum.
  EXPECT_EQ(vl::round_to<std::uint32_t>(-0.7), 0u);
  // Past a 32-bit long, which is what lround gives on Windows.
  EXPECT_EQ(vl::round_to<std::uint32_t>(3000000000.5), 3000000001u);
  EXPECT_EQ(vl::round_to<std::uint32_t>(1e12), 4294967295u);
}

}  // namespace
