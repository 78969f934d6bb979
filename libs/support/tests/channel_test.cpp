/*
 * Drives a channel and a one-shot reply from both ends: values arrive in the order sent, and a
 * receiver gets nullopt once nothing is left and no sender remains. Assigning a
 * default-constructed Sender releases an end while its variable stays in scope, which is how the
 * tests bring about a close. The timed test passes in a ManualClock, so its five seconds take no
 * real time.
 */
#include "vl/support/channel.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "vl/support/oneshot.hpp"

namespace {

TEST(Channel, DeliversInOrderThenClosesWhenEverySenderIsGone) {
  auto [tx, rx] = vl::make_channel<int>();
  {
    auto tx2 = tx;
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(tx2.send(2));
  }
  // The copy went with its block, so this releases the last sender; the channel counts as closed
  // although 1 and 2 are still queued.
  tx = vl::Sender<int>();
  EXPECT_TRUE(rx.closed());
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = vl::make_channel<int>();
  { auto dropped = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
  EXPECT_FALSE(tx.receiver_alive());
}

TEST(Channel, ManySendersFromManyThreadsLoseNothing) {
  auto [tx, rx] = vl::make_channel<int>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([tx = tx, t] {
      for (int i = 0; i < 1000; ++i) tx.send(t * 1000 + i);
    });
  }
  // Each thread holds its own copy; keeping this one would leave the loop below waiting for ever
  // after the last value.
  tx = vl::Sender<int>();
  long sum = 0;
  int count = 0;
  while (auto v = rx.recv()) {
    sum += *v;
    ++count;
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(count, 4000);
  EXPECT_EQ(sum, 3999L * 4000 / 2);
}

TEST(Channel, TimedReceiveFollowsTheInjectedClock) {
  vl::ManualClock clock;
  auto [tx, rx] = vl::make_channel<int>();
  auto deadline = clock.now() + std::chrono::seconds(5);
  // Starts at 42 so that nullopt can only have come from the timed-out call.
  std::optional<int> got{42};
  std::thread waiter([&, &rx = rx] { got = rx.recv_until(deadline, clock); });
  while (clock.waiters() == 0) std::this_thread::yield();
  clock.advance(std::chrono::seconds(4));
  clock.advance(std::chrono::seconds(1));
  waiter.join();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_FALSE(rx.closed());

  tx.send(7);
  EXPECT_EQ(rx.recv_until(clock.now() + std::chrono::seconds(1), clock), 7);
}

TEST(Channel, NotifyRunsAfterSendAndClose) {
  auto [tx, rx] = vl::make_channel<int>();
  int pokes = 0;
  rx.set_notify([&] { ++pokes; });
  tx.send(1);
  tx = vl::Sender<int>();
  EXPECT_EQ(pokes, 2);
}

TEST(Reply, AnswersOnceAndADroppedSenderWakesTheWaiter) {
  auto [tx, rx] = vl::make_reply<std::string>();
  EXPECT_TRUE(tx.send("yes"));
  EXPECT_FALSE(tx.send("again"));
  EXPECT_EQ(rx.wait(), "yes");

  auto [tx2, rx2] = vl::make_reply<int>();
  // The lambda owns the sender and ends without an answer, so destroying it must wake the waiter.
  std::thread([t = std::move(tx2)]() mutable { (void)t; }).join();
  EXPECT_EQ(rx2.wait(), std::nullopt);
}

}  // namespace
