/*
 * Checks that a manual clock moves only through advance and set and wakes its waiters to look
 * again, and that the steady clock can still be read during exit(). The waiting test spins on the
 * clock's counters instead of sleeping, so it moves time only once the other thread is waiting.
 */
#include "vl/support/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(ManualClock, MovesOnlyWhenTold) {
  vl::ManualClock clock;
  auto t0 = clock.now();
  clock.advance(std::chrono::milliseconds(250));
  EXPECT_EQ(clock.now() - t0, std::chrono::milliseconds(250));
  // Setting may also go backwards, here by the 250 ms just added.
  clock.set(t0);
  EXPECT_EQ(clock.now(), t0);
}

TEST(ManualClock, AWaiterThatSawTheNewTimeCountsAsANewWait) {
  vl::ManualClock clock;
  const auto deadline = clock.now() + std::chrono::milliseconds(100);
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    while (clock.now() < deadline) clock.wait_until(lock, cv, deadline);
    done = true;
  });
  while (clock.waiters() == 0) std::this_thread::yield();
  clock.advance(std::chrono::milliseconds(99));
  const auto seen = clock.waits_begun();
  while (clock.waits_begun() == seen) std::this_thread::yield();
  EXPECT_FALSE(done.load());  // it found its deadline still ahead
  // 99 + 1 ms lands exactly on the deadline, and the waiter's strict comparison lets it leave
  // there.
  clock.advance(std::chrono::milliseconds(1));
  waiter.join();
  EXPECT_TRUE(done.load());
}

// The program ends with exit() while capture and delay threads still read the time: the steady clock
// must outlive the static objects that exit() destroys.
TEST(SteadyClock, StillAnswersWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        (void)vl::steady_clock().now();
        std::atomic<bool> reading{false};
        std::thread([&reading] {
          // Never ends, so the clock is still being read while exit() runs; exit() does not unwind
          // the enclosing block, so the captured flag stays valid.
          for (;;) {
            (void)vl::steady_clock().now();
            reading.store(true, std::memory_order_relaxed);
          }
        }).detach();
        while (!reading.load(std::memory_order_relaxed)) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
