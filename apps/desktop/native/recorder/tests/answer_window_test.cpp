/*
 * Drives an answer window with card messages and checks what reaches the pipeline and the
 * microphone. The fixture calls the window on the test's own thread, and time moves only when a
 * test advances the clock. The last test runs the window's loop on a worker thread instead, fed
 * through a channel. Microphone opens are faked, and the control channel of each one shows whether
 * its capture was stopped.
 */
#include "vl/recorder/answer_window.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "event_log.hpp"

namespace vl::recorder {
namespace {

using namespace std::chrono_literals;
using Kind = AnswerWindowMessage::Kind;

// Microphone opens that hand out handles whose control channel the test keeps, so it can see
// each capture told to stop; the next opens can be made to fail.
struct FakeMic {
  std::vector<Receiver<capture::CaptureControl>> controls;
  int failures_left = 0;

  OpenMic opener() {
    return [this]() -> std::expected<capture::CaptureHandle, capture::CaptureError> {
      // A failed open adds no control channel, so the size of controls counts successful opens
      // only.
      if (failures_left > 0) {
        --failures_left;
        return std::unexpected(capture::CaptureError::no_device("no input device"));
      }
      auto [tx, rx] = make_channel<capture::CaptureControl>();
      controls.push_back(std::move(rx));
      return capture::CaptureHandle(std::move(tx), std::thread());
    };
  }
  // How many opened captures have been told to stop.
  int stopped() {
    int n = 0;
    for (auto& c : controls) {
      // Reading takes the Stop out of the channel, so a later call would not count the same
      // capture again.
      if (auto m = c.try_recv(); m && *m == capture::CaptureControl::Stop) ++n;
    }
    return n;
  }
};

class AnswerWindowTest : public ::testing::Test {
 protected:
  AnswerWindowTest() {
    auto [tx, rx] = make_channel<PipelineMessage>();
    pipeline = std::move(rx);
    window.emplace(log.emitter(), tx, mic.opener(), kAnswerWindowLength, clock);
  }

  // The AnswerMic flags the pipeline received so far, as "+" (open) and "-" (close).
  std::string answer_mic() {
    // Flags are appended to what earlier calls saw, so each expectation spells out the whole
    // history of the test.
    while (auto m = pipeline.try_recv()) {
      if (m->kind == PipelineMessage::Kind::AnswerMic) seen += m->flag ? '+' : '-';
    }
    return seen;
  }
  // The time comes before the flag here, the reverse of their order in the message.
  void send(Kind kind, std::uint64_t at_ms = 0, std::uint8_t flag = 0) { window->handle({kind, flag, at_ms}); }

  testing::EventLog log;
  ManualClock clock;
  FakeMic mic;
  Receiver<PipelineMessage> pipeline;
  std::optional<AnswerWindow> window;
  std::string seen;
};

TEST_F(AnswerWindowTest, ACardOpensTheMicrophoneAndARenewedDeadlineClosesIt) {
  send(Kind::Await, 1000);
  EXPECT_EQ(answer_mic(), "+");
  EXPECT_EQ(mic.controls.size(), 1u);
  send(Kind::Await, 1000);  // the same card again: one stamp, the deadline renewed
  EXPECT_EQ(window->waiting(), (std::vector<std::uint64_t>{1000}));

  clock.advance(25s);
  // The deadline follows the clock, not the card's own stamp: renewed at 25 s, it falls at 55 s.
  // The window is still open at 54.999 s and closes at exactly 55 s.
  send(Kind::Await, 2000);
  EXPECT_EQ(*window->deadline(), clock.now() + 30s);
  clock.advance(29999ms);
  window->check_deadline();
  EXPECT_EQ(answer_mic(), "+") << "54.999 s after the first card it is still open";
  clock.advance(1ms);
  window->check_deadline();
  EXPECT_EQ(answer_mic(), "+-");
  EXPECT_TRUE(window->waiting().empty());
  EXPECT_EQ(mic.stopped(), 1);
  EXPECT_EQ(mic.controls.size(), 1u) << "a renewal opens nothing";
}

TEST_F(AnswerWindowTest, AnswersAndWithdrawalsCloseOnlyWhenTheLastCardGoes) {
  send(Kind::Await, 1);
  send(Kind::Await, 2);
  send(Kind::Answered, 1, 0);  // "listening": still waiting
  send(Kind::Withdraw, 99);    // no such card
  send(Kind::Answered, 98, 1);
  EXPECT_EQ(window->waiting(), (std::vector<std::uint64_t>{1, 2}));
  // Card 1 goes but card 2 still waits, so no "-" appears until the withdrawal below.
  send(Kind::Answered, 1, 1);  // "right"
  EXPECT_EQ(answer_mic(), "+");
  send(Kind::Withdraw, 2);
  EXPECT_EQ(answer_mic(), "+-");
  EXPECT_EQ(mic.stopped(), 1);
}

TEST_F(AnswerWindowTest, DisabledWhileTheStudentOnlyListens) {
  send(Kind::Await, 1);
  // Disabling closes the open window at once, although card 1 is neither answered nor withdrawn.
  send(Kind::Enable, 0, 0);
  EXPECT_EQ(answer_mic(), "+-");
  send(Kind::Await, 2);
  EXPECT_EQ(answer_mic(), "+-") << "ignored while disabled";
  send(Kind::Enable, 0, 1);
  send(Kind::Await, 3);
  EXPECT_EQ(answer_mic(), "+-+");
}

TEST_F(AnswerWindowTest, AFailedOpenTellsThePagesAndTheNextCardTriesAgain) {
  mic.failures_left = 1;
  send(Kind::Await, 1);
  // The pipeline sees a "+" even though the open fails, and the "-" takes it back.
  EXPECT_EQ(answer_mic(), "+-");
  EXPECT_FALSE(window->deadline());
  EXPECT_TRUE(window->waiting().empty());
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{R"(capture://notice "answer mic unavailable: no device: no input device")"}));
  send(Kind::Await, 2);
  EXPECT_EQ(answer_mic(), "+-+");
  EXPECT_EQ(mic.controls.size(), 1u);
}

TEST_F(AnswerWindowTest, ShutdownClosesAnOpenWindowAndSaysNothingWhenClosed) {
  // False tells the caller to end its loop. With no window open, the pipeline gets no flag.
  EXPECT_FALSE(window->handle({Kind::Shutdown}));
  EXPECT_EQ(answer_mic(), "");
  send(Kind::Await, 1);
  EXPECT_FALSE(window->handle({Kind::Shutdown}));
  EXPECT_EQ(answer_mic(), "+-");
  EXPECT_EQ(mic.stopped(), 1);
}

TEST(AnswerWindowThread, ClosesAtItsDeadlineOnVirtualTimeAndEndsWithItsChannel) {
  ManualClock clock;
  FakeMic mic;
  testing::EventLog log;
  auto [pipe_tx, pipe_rx] = make_channel<PipelineMessage>();
  auto [tx, rx] = make_channel<AnswerWindowMessage>();
  std::thread worker(run_answer_window, std::move(rx),
                     AnswerWindow(log.emitter(), pipe_tx, mic.opener(), 200ms, clock));

  tx.send({Kind::Await, 0, 7});
  EXPECT_EQ(pipe_rx.recv()->flag, 1);
  while (clock.waiters() == 0) std::this_thread::yield();  // the window waits for its deadline
  // Exactly the window's length, so the deadline is reached without real waiting.
  clock.advance(200ms);
  EXPECT_EQ(pipe_rx.recv()->flag, 0);

  tx.send({Kind::Await, 0, 8});
  EXPECT_EQ(pipe_rx.recv()->flag, 1);
  tx = Sender<AnswerWindowMessage>();  // every sender gone: close, then end
  worker.join();
  // The worker has been joined, so its closing flag is already queued and a read that does not
  // block is enough.
  auto last = pipe_rx.try_recv();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->flag, 0);
  // One capture was stopped by the deadline, the other by the end of the channel.
  EXPECT_EQ(mic.stopped(), 2);
}

}  // namespace
}  // namespace vl::recorder
