#include "vl/support/clock.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ManualClock, MovesOnlyWhenTold) {
  vl::ManualClock clock;
  auto t0 = clock.now();
  clock.advance(std::chrono::milliseconds(250));
  EXPECT_EQ(clock.now() - t0, std::chrono::milliseconds(250));
  clock.set(t0);
  EXPECT_EQ(clock.now(), t0);
}

}  // namespace
