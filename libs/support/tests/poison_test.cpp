/*
 * Checks that a normal release keeps the value usable, while a holder that throws or calls
 * poison() makes later locks return an error carrying the lock's name.
 */
#include "vl/support/poison.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(PoisonLock, AHolderThatThrowsOrGivesUpPoisonsTheLock) {
  vl::PoisonLock<int> state("capture state", 1);
  {
    auto g = state.lock();
    ASSERT_TRUE(g.has_value());
    **g = 2;
  }
  EXPECT_EQ(**state.lock(), 2);

  try {
    auto g = state.lock();
    // Unwinding destroys the guard while the exception is in flight, which is what poisons the
    // lock.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state.is_poisoned());
  EXPECT_EQ(state.lock().error(), "capture state is poisoned");

  vl::PoisonLock<int> placed("placement");
  placed.lock()->poison();
  EXPECT_EQ(placed.lock().error(), "placement is poisoned");
}

}  // namespace
