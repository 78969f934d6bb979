/*
 * Checks on a manual clock that ThreadDelays runs each task when its time comes, from a thread
 * with the given name, and drops what is still pending when it is destroyed.
 */
#include "vl/mascot/delays.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vl::mascot {
namespace {

using namespace std::chrono_literals;

TEST(ThreadDelays, PostsFromANamedThreadOnceTheClockGetsThereAndDropsWhatIsPendingAtTheEnd) {
  ManualClock clock;
  std::mutex mu;
  std::vector<std::string> posted;  // the posting thread's name for each task
  std::atomic<int> ran{0};
  {
    ThreadDelays delays(clock, [&](Delays::Task task) {
      // Each delay posts from its own thread, so the list of names needs the lock.
      std::lock_guard lock(mu);
      posted.push_back(current_thread_name());
      task();
      return true;
    });
    ASSERT_TRUE(delays.after("vl-mascot-tuck", 360ms, [&] { ++ran; }));
    ASSERT_TRUE(delays.after("vl-mascot-settle", 10s, [&] { ++ran; }));
    while (clock.waiters() < 2) std::this_thread::yield();
    clock.advance(359ms);
    const auto begun = clock.waits_begun();
    while (clock.waits_begun() < begun + 2) std::this_thread::yield();  // both saw 359 ms and waited on
    EXPECT_EQ(ran.load(), 0);
    // Makes 360 ms in all, which is exactly the first delay and far short of the 10 s one.
    clock.advance(1ms);
    while (ran.load() < 1) std::this_thread::yield();
    ASSERT_TRUE(delays.after("vl-mascot-settle", 0ms, [&] { ++ran; })) << "joins the ended sleeper on the way";
    while (ran.load() < 2) std::this_thread::yield();
  }
  // Three tasks were scheduled; the 360 ms and the 0 ms ones ran.
  EXPECT_EQ(ran.load(), 2) << "the 10 s delay was still pending when its owner went";
  EXPECT_EQ(posted, (std::vector<std::string>{"vl-mascot-tuck", "vl-mascot-settle"}));
}

}  // namespace
}  // namespace vl::mascot
