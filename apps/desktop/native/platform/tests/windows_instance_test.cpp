#include "vl/platform/windows/windows_instance.hpp"

#include <gtest/gtest.h>

#include "heard.hpp"
#include <windows.h>

#include <future>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace vl::platform {
namespace {

using namespace std::chrono_literals;

using vl::testing::Heard;

// Each test has names of its own, so that runs side by side do not meet.
WindowsInstanceOptions options_for(const std::string& name) {
  WindowsInstanceOptions o;
  o.identifier = "app.velmora.test." + name + "." + std::to_string(GetCurrentProcessId());
  o.read_deadline = 300ms;
  return o;
}

using Channel = std::unique_ptr<WindowsInstanceChannel>;

// A raw peer: one message on the instance's pipe, and whether it was answered.
class RawPeer {
 public:
  RawPeer(const std::wstring& pipe, std::string_view bytes, bool send = true) {
    // Every free instance of the pipe may be taken for a moment: it is waited for, as a later start does.
    for (int tries = 0; tries < 50; ++tries) {
      file_ = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (file_ != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) break;
      WaitNamedPipeW(pipe.c_str(), 200);
    }
    if (file_ == INVALID_HANDLE_VALUE) return;
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(file_, &mode, nullptr, nullptr);
    DWORD wrote = 0;
    if (send) WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
  }
  ~RawPeer() {
    if (connected()) CloseHandle(file_);
  }
  bool connected() const { return file_ != INVALID_HANDLE_VALUE; }
  // True when the instance acknowledged; false when it hung up without a word.
  bool acknowledged() {
    char c = 0;
    DWORD got = 0;
    return ReadFile(file_, &c, 1, &got, nullptr) && got == 1;
  }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

TEST(WindowsInstance, ASecondStartHandsItsArgumentsToTheFirst) {
  const auto options = options_for("second");
  Heard heard;
  auto first = claim_windows_instance(options, {{"C:\\velmora.exe"}, "C:\\"}, heard.handler());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<Channel>(*first));

  const Handover link{{"C:\\velmora.exe", "velmora://auth/callback?code=a\"b\\c", "é"}, "C:\\Users\\ann lee"};
  Heard unused;
  auto second = claim_windows_instance(options, link, unused.handler());
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<HandedOverToInstance>(*second));
  ASSERT_TRUE(heard.wait_for(1));
  EXPECT_EQ(heard.got(), std::vector<Handover>{link});
  EXPECT_TRUE(hand_to_running_windows_instance(options, {{"C:\\velmora.exe"}, "D:\\"}));
  ASSERT_TRUE(heard.wait_for(2));

  // Given up, the channel is free for the next program (a restart), and nobody takes a hand-over.
  first->emplace<HandedOverToInstance>();
  auto quick = options;
  quick.handover_deadline = 200ms;
  EXPECT_FALSE(hand_to_running_windows_instance(quick, link));
  auto next = claim_windows_instance(options, link, unused.handler());
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(std::holds_alternative<Channel>(*next));
  EXPECT_TRUE(unused.got().empty());
}

TEST(WindowsInstance, MalformedHandoversAreDroppedAndTheNextIsHeard) {
  const auto options = options_for("malformed");
  Heard heard;
  auto first = claim_windows_instance(options, {{"v"}, "C:\\"}, heard.handler());
  ASSERT_TRUE(first) << first.error();
  const std::wstring pipe = std::get<Channel>(*first)->pipe_name();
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
    RawPeer peer(pipe, row.bytes);
    ASSERT_TRUE(peer.connected()) << row.what;
    EXPECT_FALSE(peer.acknowledged()) << row.what;
  }
  {
    // A peer that connects and never sends holds the channel only until the read deadline.
    RawPeer silent(pipe, "", /*send=*/false);
    ASSERT_TRUE(silent.connected());
    EXPECT_FALSE(silent.acknowledged());
  }
  EXPECT_TRUE(hand_to_running_windows_instance(options, {{"v", "velmora://ok"}, "C:\\"}));
  ASSERT_TRUE(heard.wait_for(1));
  EXPECT_EQ(heard.got(), (std::vector<Handover>{{{"v", "velmora://ok"}, "C:\\"}}));
}

// Peers that connect and never send hold only their own connections: with a read deadline far
// beyond the hand-over's, a real start is still heard at once.
TEST(WindowsInstance, StalledPeersDoNotHoldUpARealStart) {
  auto options = options_for("stalled");
  options.read_deadline = 60s;
  options.handover_deadline = 3s;
  Heard heard;
  auto first = claim_windows_instance(options, {{"v"}, "C:\\"}, heard.handler());
  ASSERT_TRUE(first) << first.error();
  const std::wstring pipe = std::get<Channel>(*first)->pipe_name();
  RawPeer silent(pipe, "", /*send=*/false);
  ASSERT_TRUE(silent.connected());
  RawPeer stalled(pipe, "", /*send=*/false);
  ASSERT_TRUE(stalled.connected());
  for (int i = 0; i < 3; ++i) {
    const Handover start{{"v", "velmora://start/" + std::to_string(i)}, "C:\\"};
    EXPECT_TRUE(hand_to_running_windows_instance(options, start)) << i;
    ASSERT_TRUE(heard.wait_for(i + 1)) << i;
    EXPECT_EQ(heard.got().back(), start);
  }
  // Giving the channel up does not wait for the stalled peers' deadline either.
  first->emplace<HandedOverToInstance>();
  EXPECT_FALSE(silent.acknowledged());
  auto quick = options;
  quick.handover_deadline = 200ms;
  EXPECT_FALSE(hand_to_running_windows_instance(quick, {{"v"}, "C:\\"}));
}

// Lets the two starts go at once. Not std::latch: with this toolchain's threads its wait at times
// misses the last arrival and never returns.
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

// Two starts at the same moment, twenty times: one instance each time, holding the other's link.
TEST(WindowsInstance, TwoStartsAtOnceEndAsOneInstance) {
  for (int round = 0; round < 20; ++round) {
    const auto options = options_for("race" + std::to_string(round));
    Heard heard_a, heard_b;
    StartingGate go;
    auto start = [&](const Handover& mine, Heard& heard) {
      go.arrive_and_wait();
      return claim_windows_instance(options, mine, heard.handler());
    };
    const Handover a{{"v", "velmora://a"}, "C:\\"}, b{{"v", "velmora://b"}, "C:\\"};
    auto fa = std::async(std::launch::async, start, a, std::ref(heard_a));
    auto fb = std::async(std::launch::async, start, b, std::ref(heard_b));
    auto ra = fa.get(), rb = fb.get();
    ASSERT_TRUE(ra && rb) << round;
    const bool a_is = std::holds_alternative<Channel>(*ra), b_is = std::holds_alternative<Channel>(*rb);
    ASSERT_NE(a_is, b_is) << round;
    Heard& instance = a_is ? heard_a : heard_b;
    ASSERT_TRUE(instance.wait_for(1)) << round;
    EXPECT_EQ(instance.got(), std::vector<Handover>{a_is ? b : a}) << round;
  }
}

}  // namespace
}  // namespace vl::platform
