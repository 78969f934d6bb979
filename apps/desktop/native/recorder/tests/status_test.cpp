/*
 * Checks how a recording's health becomes the status JSON sent to the pages, and how the capture
 * sink turns device events into health changes, status lines, notices and pipeline messages. The
 * sink and the tests share one HealthCell and reach the health inside it through with(). Events
 * are fed straight into the sink and the emitted lines compared in order, with a hand-driven clock
 * where the elapsed time has to be exact. The last test runs two sources on two threads against
 * the same health.
 */
#include "vl/recorder/status.hpp"

#include <gtest/gtest.h>

#include "event_log.hpp"
#include "vl/recorder/events.hpp"

namespace vl::recorder {
namespace {

using capture::CaptureSource;
using namespace std::chrono_literals;

// The connection picks the status: live and reconnecting are "recording", finished is "idle", the
// rest "starting". Only reconnecting is degraded. A lost source shows only while recording, and a
// closed reason only when idle, so kClosedRefused leaves no trace in the live row. With both
// sources lost, the computer's sound is the one named.
TEST(CaptureStatus, DerivedFromTheHealth) {
  struct Row {
    std::uint8_t connection;
    std::map<CaptureSource, std::string> lost;
    std::uint8_t closed;
    std::string json;
  };
  const Row rows[] = {
      {kLive, {}, kClosedNone, R"({"status":"recording","degraded":false,"elapsedMs":0})"},
      {kReconnecting, {{CaptureSource::Mic, "Lost the microphone"}}, kClosedNone,
       R"({"status":"recording","degraded":true,"elapsedMs":0,"detail":"Lost the microphone","lost":"microphone"})"},
      {kLive, {{CaptureSource::Mic, "m"}, {CaptureSource::System, "s \"q\""}}, kClosedRefused,
       R"({"status":"recording","degraded":false,"elapsedMs":0,"detail":"s \"q\"","lost":"computer_sound"})"},
      {kFinished, {{CaptureSource::Mic, "m"}}, kClosedReplaced,
       R"({"status":"idle","degraded":false,"elapsedMs":0,"closed":"replaced"})"},
      {kFinished, {}, kClosedRefused, R"({"status":"idle","degraded":false,"elapsedMs":0,"closed":"refused"})"},
      {kFinished, {}, kClosedNone, R"({"status":"idle","degraded":false,"elapsedMs":0})"},
      {kConnecting, {{CaptureSource::Mic, "m"}}, kClosedReplaced, R"({"status":"starting","degraded":false,"elapsedMs":0})"},
      {kNoConnectionYet, {}, kClosedNone, R"({"status":"starting","degraded":false,"elapsedMs":0})"},
  };
  for (const auto& row : rows) {
    // No clock is involved here, which is why elapsedMs is 0 in each row.
    RecordingHealth health;
    health.connection = row.connection;
    health.lost_by_source = row.lost;
    health.closed_reason = row.closed;
    EXPECT_EQ(write_capture_status(capture_status(health)), row.json);
  }
}

TEST(CaptureStatus, CommandStatusesAndElapsedTime) {
  EXPECT_EQ(write_capture_status(command_status(StatusKind::Stopping)),
            R"({"status":"stopping","degraded":false,"elapsedMs":0})");
  EXPECT_EQ(write_capture_status(command_status(StatusKind::Error, "opus: x")),
            R"({"status":"error","degraded":false,"elapsedMs":0,"detail":"opus: x"})");

  Instant t0 = Instant{} + 5s;
  // Parts of a millisecond are cut off, not rounded: 1999.999 ms gives 1999.
  EXPECT_EQ(elapsed_ms(t0, t0 + 1999999us), 1999u);
  EXPECT_EQ(elapsed_ms(t0, t0 + 2s + 999999ns), 2000u);
  // A time before the start gives 0 instead of wrapping round to a huge number.
  EXPECT_EQ(elapsed_ms(t0 + 1s, t0), 0u);
  // The widest possible span is 2^64 - 1 ns, too large for a signed 64-bit difference, so the
  // subtraction has to be done unsigned before the division by 1,000,000.
  EXPECT_EQ(elapsed_ms(Instant::min(), Instant::max()), UINT64_MAX / 1000000u);
}

// The sink reports on a recording that began 1500 ms ago and whose connection is not yet set. It
// holds a pointer to `clock`, which is declared earlier and so outlives it.
class SinkTest : public ::testing::Test {
 protected:
  SinkTest() {
    auto [tx, rx] = make_channel<PipelineMessage>();
    pipeline_rx = std::move(rx);
    StatusContext context{log.emitter(), clock.now(), health, &clock};
    sink = make_capture_sink(log.emitter(), tx, context);
    // Advanced after the context took its start time, which gives the elapsedMs of 1500 in the
    // expected lines.
    clock.advance(1500ms);
  }
  void set_connection(std::uint8_t c) {
    health->with([&](RecordingHealth& h) { h.connection = c; });
  }

  testing::EventLog log;
  ManualClock clock;
  std::shared_ptr<HealthCell> health = std::make_shared<HealthCell>();
  Receiver<PipelineMessage> pipeline_rx;
  capture::CaptureEventSink sink;
};

// The failure gives a notice and leaves its text behind; the stop that follows joins that text to
// the loss message and emits the status.
TEST_F(SinkTest, AFailureThenAStopWhileLiveReportsTheLostSourceWithItsText) {
  set_connection(kLive);
  sink(capture::Failed{CaptureSource::System, "device gone"});
  sink(capture::Stopped{CaptureSource::System});
  sink(capture::Stopped{CaptureSource::System});  // a second stop only replaces the text
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             R"(capture://notice "System capture: device gone")",
                             R"(capture://state {"status":"recording","degraded":false,"elapsedMs":1500,"detail":"Lost the computer's sound: device gone","lost":"computer_sound"})",
                         }));
  // The first stop used up the failure's text, so the second had none to add and stored the bare
  // message. It emitted nothing, as the source was already lost.
  health->with([](RecordingHealth& h) {
    EXPECT_EQ(h.lost_by_source.at(CaptureSource::System), "Lost the computer's sound");
    EXPECT_TRUE(h.detail_by_source.empty());
  });
}

// The stop emits nothing before the connection is up but is still recorded. The reopen shows this:
// it finds a loss to clear and so sends a status, ahead of its notice.
TEST_F(SinkTest, ALossWhileConnectingIsKeptSilentAndAReopenClearsIt) {
  sink(capture::Stopped{CaptureSource::Mic});
  EXPECT_TRUE(log.lines().empty());
  set_connection(kReconnecting);
  sink(capture::Reopened{CaptureSource::Mic, "USB Mic"});
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             R"(capture://state {"status":"recording","degraded":true,"elapsedMs":1500})",
                             R"(capture://notice "now capturing from USB Mic")",
                         }));
  sink(capture::Started{CaptureSource::Mic, "USB Mic"});  // not lost: nothing more
  EXPECT_EQ(log.lines().size(), 2u);
}

// Stopping a recording stops its sources too. With is_stopping set, such a stop is neither stored
// as a loss nor emitted, even while the connection is live.
TEST_F(SinkTest, StopsOfAStoppingRecordingAreNotLosses) {
  set_connection(kLive);
  health->with([](RecordingHealth& h) { h.is_stopping = true; });
  sink(capture::Stopped{CaptureSource::Mic});
  EXPECT_TRUE(log.lines().empty());
  health->with([](RecordingHealth& h) { EXPECT_TRUE(h.lost_by_source.empty()); });
}

TEST_F(SinkTest, SamplesGoToThePipelineByTheirSource) {
  sink(capture::Samples{CaptureSource::Mic, {1, 2}});
  sink(capture::Samples{CaptureSource::System, {3}});
  // The sink sends on the calling thread, so both batches are already queued and no wait is
  // needed.
  auto a = pipeline_rx.try_recv();
  auto b = pipeline_rx.try_recv();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->kind, PipelineMessage::Kind::MicSamples);
  EXPECT_EQ(a->samples, (std::vector<std::int16_t>{1, 2}));
  EXPECT_EQ(b->kind, PipelineMessage::Kind::SystemSamples);
  EXPECT_TRUE(log.lines().empty());
}

// Without a status context there is no health to update: failures and reopens still give notices,
// but no status line is sent for any of the four events.
TEST(AnswerMicSink, IgnoresStartsAndStopsAndTellsOfReopensAndFailures) {
  testing::EventLog log;
  auto [tx, rx] = make_channel<PipelineMessage>();
  auto sink = make_capture_sink(log.emitter(), tx, std::nullopt);
  sink(capture::Started{CaptureSource::Mic, "A"});
  sink(capture::Failed{CaptureSource::Mic, "x"});
  sink(capture::Stopped{CaptureSource::Mic});
  sink(capture::Reopened{CaptureSource::Mic, "B"});
  EXPECT_EQ(log.lines(), (std::vector<std::string>{R"(capture://notice "Mic capture: x")",
                                                   R"(capture://notice "now capturing from B")"}));
}

// Once is_stopping is set, only the finished connection gets through: four calls give one line.
// The clock never moves, so the elapsed time is 0.
TEST(StatusContext, AStoppingRecordingEmitsOnlyItsFinalStatus) {
  testing::EventLog log;
  ManualClock clock;
  StatusContext context{log.emitter(), clock.now(), std::make_shared<HealthCell>(), &clock};
  RecordingHealth health;
  health.is_stopping = true;
  for (std::uint8_t c : {kConnecting, kLive, kReconnecting, kFinished}) {
    health.connection = c;
    context.emit_status(health);
  }
  EXPECT_EQ(log.lines(), (std::vector<std::string>{R"(capture://state {"status":"idle","degraded":false,"elapsedMs":0})"}));
}

// Both threads call the same sink, so each health change and the line that goes with it must hold
// up against the other source's.
TEST(SinkThreads, TwoSourcesReportingAtOnceKeepOneConsistentHealth) {
  testing::EventLog log;
  auto health = std::make_shared<HealthCell>();
  health->with([](RecordingHealth& h) { h.connection = kLive; });
  auto [tx, rx] = make_channel<PipelineMessage>();
  auto sink = make_capture_sink(log.emitter(), tx, StatusContext{log.emitter(), Instant{}, health});
  auto run = [&](CaptureSource source) {
    // Every round ends with a reopen, so whatever the interleaving, neither source may be left
    // lost or with a failure text.
    for (int i = 0; i < 200; ++i) {
      sink(capture::Samples{source, {1}});
      sink(capture::Failed{source, "f"});
      sink(capture::Stopped{source});
      sink(capture::Reopened{source, "d"});
    }
  };
  std::thread a(run, CaptureSource::Mic);
  std::thread b(run, CaptureSource::System);
  a.join();
  b.join();
  // Read after both joins, when no event is still on its way.
  health->with([](RecordingHealth& h) {
    EXPECT_TRUE(h.lost_by_source.empty());
    EXPECT_TRUE(h.detail_by_source.empty());
  });
  std::size_t batches = 0;
  while (rx.try_recv()) ++batches;
  // One batch per round: 2 sources times 200 rounds. The order of lines and their elapsed times
  // vary from run to run, so only totals are compared.
  EXPECT_EQ(batches, 400u);
  // Per source and round: a failure notice, a lost status, a back status, a reopen notice.
  EXPECT_EQ(log.lines().size(), 1600u);
}

}  // namespace
}  // namespace vl::recorder
