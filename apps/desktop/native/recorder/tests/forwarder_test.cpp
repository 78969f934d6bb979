/*
 * Feeds a Forwarder the server messages, refused texts, status codes, socket drops and telemetry
 * of a session and checks what it passes on. Events for the pages are read from an event log;
 * answer-window messages are read from a channel that exists only when the forwarder is made for a
 * video call. The clock moves only when a test advances it, which fixes the elapsed times. `ends`
 * counts how often the forwarder asks for the recording to end.
 */
#include "vl/recorder/forwarder.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "event_log.hpp"
#include "vl/protocol/pages.hpp"

namespace vl::recorder {
namespace {

using namespace protocol;
using Kind = AnswerWindowMessage::Kind;

class ForwarderTest : public ::testing::Test {
 protected:
  // Both emitters write to the same log, so messages and status events are compared in one order.
  // The status context takes its start time here, so elapsed time counts from this call.
  Forwarder make(bool video_call) {
    ForwarderContext context{log.emitter(), StatusContext{log.emitter(), clock.now(), health, &clock}, std::nullopt,
                             [this] { ++ends; }};
    if (video_call) {
      auto [tx, rx] = make_channel<AnswerWindowMessage>();
      // The forwarder gets the sender and the fixture keeps the receiver. Without a video call
      // `window` stays default-made, so fed() is meant for make(true).
      context.answer_window = std::move(tx);
      window = std::move(rx);
    }
    return Forwarder(std::move(context));
  }
  // Drains what is queued without waiting, so a second call would give only newer messages.
  std::vector<AnswerWindowMessage> fed() {
    std::vector<AnswerWindowMessage> out;
    while (auto m = window.try_recv()) out.push_back(*m);
    return out;
  }
  static Card card(CardTrigger trigger, Millis at, std::optional<LookupState> lookup = std::nullopt) {
    Card c;
    c.trigger = trigger;
    c.at_ms = at;
    c.lookup = lookup;
    return c;
  }

  testing::EventLog log;
  ManualClock clock;
  std::shared_ptr<HealthCell> health = std::make_shared<HealthCell>();
  Receiver<AnswerWindowMessage> window;
  int ends = 0;
};

TEST_F(ForwarderTest, CardsOpenTheAnswerWindowOnlyForTheStudentsNameOrHelp) {
  Forwarder f = make(true);
  const ServerMessage messages[] = {
      card(CardTrigger::question, 1),
      card(CardTrigger::assist, 2, LookupState::thinking),
      card(CardTrigger::name, 3),
      card(CardTrigger::assist, 4, LookupState::not_found),
      CardWithdrawn{3},
      Answer{4, AnswerState::other, std::nullopt},
      State{SessionRole::listener, "s", 0},
      State{SessionRole::source, "s", 0},
      KeptGoing{},
  };
  for (const auto& m : messages) f.on_message(m);
  // Nine messages give six entries: the question card, the assist card still thinking and
  // KeptGoing send nothing. The last number is the card's at_ms, which is how a withdrawal or an
  // answer names its card. The middle one is 2 for AnswerState::other, and for a State 0 as
  // listener and 1 as source.
  EXPECT_EQ(fed(), (std::vector<AnswerWindowMessage>{{Kind::Await, 0, 3},
                                                     {Kind::Await, 0, 4},
                                                     {Kind::Withdraw, 0, 3},
                                                     {Kind::Answered, 2, 4},
                                                     {Kind::Enable, 0, 0},
                                                     {Kind::Enable, 1, 0}}));
  auto events = log.events();
  // The pages get all nine messages, including those the answer window never hears of.
  ASSERT_EQ(events.size(), std::size(messages));
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].event, "session://message");
    EXPECT_EQ(events[i].payload, serialize_server_message(messages[i]));
  }
}

TEST_F(ForwarderTest, InTheRoomMessagesAreOnlyEmitted) {
  Forwarder f = make(false);
  // A name card would open the answer window in a video call; with no channel it gives the one
  // event and nothing else.
  f.on_message(card(CardTrigger::name, 3));
  EXPECT_EQ(log.events().size(), 1u);
}

TEST_F(ForwarderTest, EveryRefusedTextIsANoticeAndEachTypeIsReportedTwentyTimes) {
  Forwarder f = make(false);
  // One more than the limit: 21 notices but 20 reports. The blanks after the object do not stop
  // its type from being read.
  for (int i = 0; i < 21; ++i) f.on_invalid(R"({"type":"card","at_ms":-1}  )", "card.at_ms: invalid");
  f.on_invalid("not json", "expected value at line 1 column 1");
  f.on_invalid(R"({"type":"bogus"})", "unknown variant");
  // Other text after the object does stop it, so this counts as "unknown" and not as a 21st card.
  f.on_invalid(R"({"type":"card"} x)", "trailing characters");
  f.on_invalid(R"({"type":7})", "invalid type");
  std::size_t notices = 0;
  std::vector<std::string> rejected;
  for (const auto& e : log.events()) {
    if (e.event == "capture://notice") ++notices;
    if (e.event == "session://rejected") rejected.push_back(e.payload);
  }
  // 21 cards and 4 others make 25 notices; the reports are 20 + 4 = 24, as the four unreadable or
  // unlisted types share the "unknown" count, still below its limit.
  EXPECT_EQ(notices, 25u);
  ASSERT_EQ(rejected.size(), 24u);
  EXPECT_EQ(std::count(rejected.begin(), rejected.end(), "\"card\""), 20);
  EXPECT_EQ(std::count(rejected.begin(), rejected.end(), "\"unknown\""), 4);
  EXPECT_EQ(log.events()[0].payload, R"("invalid server message: card.at_ms: invalid")");
}

TEST_F(ForwarderTest, ARefusedSessionEndsIdleWithItsReasonAndEndsTheRecordingOnce) {
  Forwarder f = make(false);
  // Advanced after make(), so the state events below show 2500 ms.
  clock.advance(std::chrono::milliseconds(2500));
  f.on_status(kConnecting);
  f.on_status(kLive);
  f.on_socket_drop("policy", kClosedRefused);
  // A later drop is still reported as telemetry but does not replace the refusal: both idle events
  // below say "refused".
  f.on_socket_drop("network", 2);
  f.on_status(kFinished);
  // A repeated finish emits its idle event again but must not end the recording a second time.
  f.on_status(kFinished);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             R"(capture://state {"status":"starting","degraded":false,"elapsedMs":2500})",
                             R"(capture://state {"status":"recording","degraded":false,"elapsedMs":2500})",
                             R"(session://telemetry {"event":"socket_drop","reason":"policy"})",
                             R"(session://telemetry {"event":"socket_drop","reason":"network"})",
                             R"(capture://state {"status":"idle","degraded":false,"elapsedMs":2500,"closed":"refused"})",
                             R"(capture://state {"status":"idle","degraded":false,"elapsedMs":2500,"closed":"refused"})",
                         }));
}

TEST_F(ForwarderTest, TelemetryPayloads) {
  Forwarder f = make(false);
  f.on_reconnect(1200, 300);
  f.on_audio_seconds(30.0);
  f.on_audio_seconds(12.5);
  // JSON has no NaN, so the value is written as null; the whole number 30.0 is written without a
  // fraction.
  f.on_audio_seconds(std::nan(""));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             R"(session://telemetry {"event":"reconnect","replayed_ms":1200,"lost_ms":300})",
                             R"(session://telemetry {"event":"audio_seconds_sent","seconds":30})",
                             R"(session://telemetry {"event":"audio_seconds_sent","seconds":12.5})",
                             R"(session://telemetry {"event":"audio_seconds_sent","seconds":null})",
                         }));
}

}  // namespace
}  // namespace vl::recorder
