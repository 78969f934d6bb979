#pragma once
// What every instance channel does, whatever carries the hand-over. A backend's test instantiates
// the suite with a rig: how a start claims the channel or hands over, how a bare connection to the
// instance sends bytes of its own, and the texts of a start on that system.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "heard.hpp"
#include "vl/platform/handover.hpp"
#include "vl/platform/instance_channel.hpp"

namespace vl::platform {

struct InstanceDeadlines {
  std::chrono::milliseconds read{2000};      // the program's own
  std::chrono::milliseconds handover{5000};  // the program's own
};

// A connection of its own to the running instance.
class BarePeer {
 public:
  virtual ~BarePeer() = default;
  virtual bool connected() const = 0;
  // True when the instance acknowledged; false when it hung up without a word.
  virtual bool acknowledged() = 0;
};

struct InstanceRig {
  // A start on the channel `name` (each test has names of its own): the channel when this start
  // became the instance, null when it handed `mine` over, the error when neither happened.
  std::function<std::expected<std::unique_ptr<InstanceChannel>, std::string>(
      const std::string& name, const Handover& mine, HandoverHandler handler, InstanceDeadlines deadlines)>
      start;
  // A start that only hands over and never listens: whether the instance took `mine`.
  std::function<bool(const std::string& name, const Handover& mine, InstanceDeadlines deadlines)> hand_over;
  // Sends `bytes` as a whole hand-over would be sent; with `stall`, connects, sends what of `bytes`
  // the channel can carry without finishing a hand-over (a part of it, or nothing), and holds.
  std::function<std::unique_ptr<BarePeer>(InstanceChannel& instance, std::string_view bytes, bool stall)> peer;
  std::string program;  // the program's path, as the system gives it
  std::string folder;   // a working folder
};

class InstanceContract : public ::testing::TestWithParam<std::function<InstanceRig()>> {
 protected:
  void SetUp() override { rig = GetParam()(); }
  Handover start_with(std::vector<std::string> more) const {
    std::vector<std::string> args{rig.program};
    args.insert(args.end(), more.begin(), more.end());
    return {std::move(args), rig.folder};
  }
  InstanceRig rig;
};

using vl::testing::Heard;

// The start of a hand-over whose end never comes.
inline constexpr std::string_view kUnfinished = R"({"args":["v"],)";

TEST_P(InstanceContract, ASecondStartHandsItsArgumentsToTheFirst) {
  Heard heard;
  auto first = rig.start("second", start_with({}), heard.handler(), {});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first) << "the first start became the instance";

  const Handover link = start_with({"velmora://auth/callback?code=a\"b\\c", "é"});
  Heard unused;
  auto second = rig.start("second", link, unused.handler(), {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(*second) << "the second start handed over";
  ASSERT_TRUE(heard.wait_for(1));
  EXPECT_EQ(heard.got(), std::vector<Handover>{link});
  EXPECT_TRUE(rig.hand_over("second", start_with({}), {}));
  ASSERT_TRUE(heard.wait_for(2));

  // Given up, the channel is free for the next program (a restart), and nobody takes a hand-over.
  first->reset();
  EXPECT_FALSE(rig.hand_over("second", link, {.handover = std::chrono::milliseconds(200)}));
  auto next = rig.start("second", link, unused.handler(), {});
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(*next);
  EXPECT_TRUE(unused.got().empty());
}

TEST_P(InstanceContract, MalformedHandoversAreDroppedAndTheNextIsHeard) {
  Heard heard;
  auto first = rig.start("malformed", start_with({}), heard.handler(), {});
  ASSERT_TRUE(first && *first);
  const std::string over_limit = R"({"args":[")" + std::string(kHandoverMaxBytes, 'a') + R"("],"cwd":"/"})";
  const struct Row {
    std::string what;
    std::string bytes;
  } rows[] = {
      {"nothing", ""},
      {"not JSON", "velmora://x"},
      {"an array", R"(["v","velmora://x"])"},
      {"args not texts", R"({"args":[1],"cwd":"/"})"},
      {"no cwd", R"({"args":["v"]})"},
      {"cwd not a text", R"({"args":["v"],"cwd":null})"},
      {"over 64 KiB", over_limit},
      {"cut short", R"({"args":["v","velm)"},
  };
  for (const auto& row : rows) {
    auto peer = rig.peer(**first, row.bytes, false);
    ASSERT_TRUE(peer->connected()) << row.what;
    EXPECT_FALSE(peer->acknowledged()) << row.what;
  }
  {
    // A peer that never finishes is dropped at the read deadline, and one beside it is heard.
    auto stalled = rig.peer(**first, kUnfinished, true);
    auto good = rig.peer(**first, R"({"args":["v","velmora://ok"],"cwd":"/"})", false);
    EXPECT_TRUE(good->acknowledged());
    EXPECT_FALSE(stalled->acknowledged());
  }
  ASSERT_TRUE(heard.wait_for(1));
  EXPECT_EQ(heard.got(), (std::vector<Handover>{{{"v", "velmora://ok"}, "/"}}));
}

// Lets the two starts go at once. Not std::latch: with the Windows toolchain's threads its wait at
// times misses the last arrival and never returns.
class StartingGate {
 public:
  void arrive_and_wait() {
    std::unique_lock l(mu_);
    if (++arrived_ == 2) cv_.notify_all();
    cv_.wait(l, [&] { return arrived_ >= 2; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
};

// Two starts at the same moment, fifty times: one instance each time, holding the other's link.
TEST_P(InstanceContract, TwoStartsAtOnceEndAsOneInstance) {
  for (int round = 0; round < 50; ++round) {
    const std::string name = "race" + std::to_string(round);
    Heard heard;
    StartingGate go;
    const Handover starts[2] = {start_with({"velmora://first"}), start_with({"velmora://second"})};
    auto start = [&](int i) {
      go.arrive_and_wait();
      return rig.start(name, starts[i], heard.handler(), {});
    };
    auto a = std::async(std::launch::async, start, 0);
    auto b = std::async(std::launch::async, start, 1);
    std::expected<std::unique_ptr<InstanceChannel>, std::string> claims[2] = {a.get(), b.get()};
    ASSERT_TRUE(claims[0]) << claims[0].error() << " round " << round;
    ASSERT_TRUE(claims[1]) << claims[1].error() << " round " << round;
    ASSERT_NE(*claims[0] != nullptr, *claims[1] != nullptr) << "one instance, round " << round;
    const int running = *claims[0] ? 0 : 1;
    ASSERT_TRUE(heard.wait_for(1)) << round;
    EXPECT_EQ(heard.got(), std::vector<Handover>{starts[1 - running]}) << "round " << round;
  }
}

// Connections that never finish a hand-over hold only their own place: with a read deadline far
// beyond the hand-over's, real starts behind them are heard at once, and giving the channel up
// does not wait for them either.
TEST_P(InstanceContract, StalledPeersDoNotHoldUpRealStarts) {
  const InstanceDeadlines patient{.read = std::chrono::seconds(60), .handover = std::chrono::seconds(3)};
  Heard heard;
  auto first = rig.start("stalled", start_with({}), heard.handler(), patient);
  ASSERT_TRUE(first && *first);
  auto one = rig.peer(**first, kUnfinished, true);
  auto two = rig.peer(**first, kUnfinished, true);
  ASSERT_TRUE(one->connected() && two->connected());
  for (std::size_t i = 0; i < 3; ++i) {
    const Handover later = start_with({"velmora://start/" + std::to_string(i)});
    Heard unused;
    auto handed = rig.start("stalled", later, unused.handler(), patient);
    ASSERT_TRUE(handed) << handed.error();
    EXPECT_FALSE(*handed) << i;
    ASSERT_TRUE(heard.wait_for(i + 1)) << i;
    EXPECT_EQ(heard.got().back(), later);
  }
  first->reset();
  EXPECT_FALSE(one->acknowledged());
}

}  // namespace vl::platform
