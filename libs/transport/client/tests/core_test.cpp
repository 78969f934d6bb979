/*
 * Drives SessionState without a socket: the tests feed it commands, received items and points in
 * time, then check the frames, events and outcomes it returns and the fields it changes. They
 * follow a connection's life from the handshake through go_live, opening_batch and on_live to live
 * items, commands and deadlines, and on to the drop and the next attempt. FakeMuxer turns muxer
 * calls into readable text, and Fixture holds the far ends of the session's two channels. Time is
 * passed in as an argument, so no test has to wait for a deadline.
 */
#include "core.hpp"

#include <gtest/gtest.h>

namespace vl::client {
namespace {

namespace p = vl::protocol;

// Records what the session asks of the muxer, one short text per call.
class FakeMuxer final : public Muxer {
 public:
  std::vector<std::string> calls;
  bool speaking = false;
  std::uint64_t count = 0;
  // Audio goes to push_packets; anything else is taken as a SpeechStart or a SpeechEnd, and
  // std::get would throw on a further kind. Both paths log through the method they call, so
  // push_item leaves no entry of its own.
  void push_item(const EncodedItem& item, std::vector<Frame>& out) override {
    if (const auto* a = std::get_if<Audio>(&item)) {
      push_packets(a->start_ms, a->packets, out);
    } else {
      mark_speech(std::holds_alternative<SpeechStart>(item),
                  std::holds_alternative<SpeechStart>(item) ? std::get<SpeechStart>(item).at_ms
                                                            : std::get<SpeechEnd>(item).at_ms,
                  out);
    }
  }
  // The payload is one letter per packet, so its length is the packet count: five packets read as
  // "bin5" in texts().
  void push_packets(std::uint64_t start_ms, std::span<const std::vector<std::uint8_t>> packets,
                    std::vector<Frame>& out) override {
    calls.push_back("packets " + std::to_string(start_ms) + "x" + std::to_string(packets.size()));
    out.push_back(Frame{Frame::Kind::Binary, std::string(packets.size(), 'p')});
    count += packets.size();
  }
  void mark_speech(bool start, std::uint64_t at_ms, std::vector<Frame>& out) override {
    calls.push_back(std::string(start ? "start " : "end ") + std::to_string(at_ms));
    out.push_back(Frame{Frame::Kind::Text, start ? "vad+" : "vad-"});
  }
  // Follows the speech state without producing a frame, unlike mark_speech, which makes a frame
  // and leaves speaking alone.
  void track_speaking(const EncodedItem& item) override {
    calls.push_back("track");
    if (std::holds_alternative<SpeechStart>(item)) speaking = true;
    if (std::holds_alternative<SpeechEnd>(item)) speaking = false;
  }
  void set_speaking(bool s) override {
    speaking = s;
    calls.push_back(s ? "speaking" : "silent");
  }
  // Reads and clears in one step, so the next call counts only packets pushed since this one.
  std::uint64_t take_packet_count() override { return std::exchange(count, 0); }
};

// commands and events must stay declared before s, because the constructor moves one end of each
// into the session. The ends left here keep the command channel's sender alive and let drain()
// read the events.
struct Fixture {
  std::pair<Sender<SessionCommand>, Receiver<SessionCommand>> commands = make_channel<SessionCommand>();
  std::pair<Sender<SessionEvent>, Receiver<SessionEvent>> events = make_channel<SessionEvent>();
  SessionState s;
  explicit Fixture(TransportConfig config = {})
      : s(std::move(config), nullptr, std::move(commands.second), std::move(events.first), SessionTunables{}, {}) {}
  // Takes what is queued at this moment, without waiting. A second call therefore sees only events
  // sent after the first.
  std::vector<SessionEvent> drain() {
    std::vector<SessionEvent> out;
    while (auto e = events.second.try_recv()) out.push_back(std::move(*e));
    return out;
  }
};

// Five packets that cover 100 ms, so calls with start 0, 100, 200 and so on give audio without
// gaps.
Audio chunk(std::uint64_t start) {
  Audio a;
  a.start_ms = start;
  a.packets.assign(5, std::vector<std::uint8_t>{0x08});
  return a;
}

// Makes frames comparable as short strings. Kinds other than text, binary and ping are left out of
// the result.
std::vector<std::string> texts(const std::vector<Frame>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) {
    if (f.kind == Frame::Kind::Text) out.push_back(f.payload);
    if (f.kind == Frame::Kind::Binary) out.push_back("bin" + std::to_string(f.payload.size()));
    if (f.kind == Frame::Kind::Ping) {
      std::uint64_t n = 0;
      // A ping's payload is its number, high byte first. The cast matters where char is signed: a
      // byte of 0x80 or more would otherwise turn negative and set all the higher bits.
      for (char c : f.payload) n = n << 8 | static_cast<std::uint8_t>(c);
      out.push_back("ping" + std::to_string(n));
    }
  }
  return out;
}

using V = std::vector<std::string>;

TEST(CloseText, NamesCodeAndReason) {
  EXPECT_EQ(close_text(std::nullopt), "closed by server");
  EXPECT_EQ(close_text(CloseFrame{1000, "bye"}), "closed by server (1000): bye");
  // An empty reason still leaves the colon and the space.
  EXPECT_EQ(close_text(CloseFrame{4001, ""}), "closed by server (4001): ");
}

TEST(FrameText, SelfSpeechGetsTheOffsetOnceAndNothingWhileListener) {
  Fixture f;
  f.s.first_offset_ms = 1500;
  const ClientMessage speech = p::SelfSpeech{100, 200};
  // 100 + 1500 = 1600 and 200 + 1500 = 1700. speech itself stays as it was, so the second offset
  // below is added to the original times and not on top of these.
  EXPECT_EQ(f.s.frame_text(speech)->payload, R"({"type":"self_speech","from_ms":1600,"to_ms":1700})");
  EXPECT_EQ(f.s.frame_text(p::Assist{})->payload, R"({"type":"assist"})");
  // With this offset, 100 would wrap round to 49; the result has to stop at the largest value
  // instead.
  f.s.first_offset_ms = std::numeric_limits<std::uint64_t>::max() - 50;
  EXPECT_EQ(f.s.frame_text(speech)->payload,
            R"({"type":"self_speech","from_ms":18446744073709551615,"to_ms":18446744073709551615})")
      << "offsets from the service saturate";
  // For a listener the message yields no frame at all, not an empty one.
  f.s.role = p::SessionRole::listener;
  EXPECT_FALSE(f.s.frame_text(speech).has_value());
}

TEST(Handshake, OutcomesPerItem) {
  // closed is compared only for HsRefused. Close code 1008 is split by its reason: "bad token" or
  // none is a refusal with closed 1, while "hello first" ends like an ordinary loss of the
  // connection. Unreadable text, binary frames, pings and pongs don't end the handshake.
  struct Row {
    Inbound item;
    int outcome;  // -1 reading goes on, else the variant index
    std::uint8_t closed;
  } rows[] = {
      {InText{R"({"type":"state","role":"source","session_id":"a","timeline_offset_ms":5})"}, 0, 0},
      {InText{R"({"type":"ended","reason":"stopped"})"}, 1, 0},
      {InText{R"({"type":"kept_going"})"}, -1, 0},
      {InText{"not json"}, -1, 0},
      {InBinary{5}, -1, 0},
      {InPing{}, -1, 0},
      {InPong{"12345678"}, -1, 0},
      {InClose{CloseFrame{4001, "other device"}}, 2, 0},
      {InClose{CloseFrame{1008, "bad token"}}, 2, 1},
      {InClose{CloseFrame{1008, ""}}, 2, 1},
      {InClose{CloseFrame{1008, "hello first"}}, 3, 0},
      {InClose{CloseFrame{1012, "restart"}}, 3, 0},
      {InClose{}, 3, 0},
      {InEnd{}, 3, 0},
      {InEnd{"IO error: reset"}, 3, 0},
  };
  for (auto& row : rows) {
    Fixture f;
    auto out = f.s.on_handshake_item(row.item);
    const int got = out ? static_cast<int>(out->index()) : -1;
    EXPECT_EQ(got, row.outcome) << row.item.index();
    if (out && std::holds_alternative<HsRefused>(*out)) {
      EXPECT_EQ(std::get<HsRefused>(*out).closed, row.closed);
    }
  }
}

TEST(LiveItems, PongsConfirmUpToTheirNumberAndAnswersTheOldestOfTheirKind) {
  Fixture f;
  // Each entry pairs a ping number with the message it covers. Here assist_empty removes entry 0,
  // the pong numbered 2 then removes 1 and 2, and entry 3 stays until suggest_empty answers it.
  f.s.unconfirmed = {{0, p::Assist{}}, {1, p::Assist{}}, {2, p::CatchUp{5}}, {3, p::Suggest{}}};
  f.s.on_live_item(InText{R"({"type":"assist_empty","reason":"no_card"})"}, {});
  ASSERT_EQ(f.s.unconfirmed.size(), 3u);
  EXPECT_EQ(f.s.unconfirmed.front().first, 1u) << "the oldest assist went";
  f.s.on_live_item(InText{R"({"type":"card","trigger":"name","at_ms":1,"concept":"c","context":"x","fragments":[]})"}, {});
  EXPECT_EQ(f.s.unconfirmed.size(), 3u) << "a name card answers nothing";
  EXPECT_TRUE(f.drain().size() == 2u) << "both texts were valid messages";
  f.s.on_live_item(InPong{"1234"}, {});
  EXPECT_EQ(f.s.unconfirmed.size(), 3u) << "a 4-byte pong confirms nothing";
  // The length is given because the bytes begin with zeros, where a plain C string would end. They
  // read as 2, high byte first.
  f.s.on_live_item(InPong{std::string("\0\0\0\0\0\0\0\2", 8)}, {});
  ASSERT_EQ(f.s.unconfirmed.size(), 1u);
  EXPECT_EQ(f.s.unconfirmed.front().first, 3u);
  f.s.on_live_item(InText{R"({"type":"suggest_empty","reason":"no_answer"})"}, {});
  EXPECT_TRUE(f.s.unconfirmed.empty());
  f.s.unconfirmed = {{9, p::Assist{}}};
  f.s.on_live_item(InText{R"({"type":"card","trigger":"assist","at_ms":1,"concept":"c","context":"x","fragments":[]})"}, {});
  EXPECT_TRUE(f.s.unconfirmed.empty()) << "an assist card answers the assist";
  // The two answers since the last drain also reach the events as messages: settling a request
  // doesn't swallow its answer.
  for (const auto& e : f.drain()) EXPECT_TRUE(std::holds_alternative<Message>(e));
}

TEST(LiveItems, OutcomesAndEvents) {
  // outcome spells out the step's result, and an empty one means the connection goes on. Code 4001
  // refuses, the other closes count as drops, and only 1012 sets the restart flag. A close with
  // code 1000 is a drop too: the session has ended only when an "ended" message says so.
  struct Row {
    Inbound item;
    std::string outcome;
  } rows[] = {
      {InBinary{5}, ""},
      {InText{"{"}, ""},
      {InText{R"({"type":"ended","reason":"stopped"})"}, "ended"},
      {InClose{CloseFrame{4001, "x"}}, "refused closed by server (4001): x"},
      {InClose{CloseFrame{1012, "restart"}}, "dropped closed by server (1012): restart restart"},
      {InClose{CloseFrame{1000, "bye"}}, "dropped closed by server (1000): bye"},
      {InClose{}, "dropped closed by server"},
      {InEnd{}, "dropped connection closed"},
      {InEnd{"IO error: x"}, "dropped IO error: x"},
  };
  for (auto& row : rows) {
    Fixture f;
    const LiveStep step = f.s.on_live_item(row.item, {});
    std::string got;
    if (step.outcome) {
      std::visit(
          [&](const auto& o) {
            using T = std::decay_t<decltype(o)>;
            // if constexpr keeps the fields of one outcome type from being looked up in the
            // others, which need not have them.
            if constexpr (std::is_same_v<T, Dropped>) got = "dropped " + o.reason + (o.restart ? " restart" : "");
            if constexpr (std::is_same_v<T, Refused>) got = "refused " + o.reason;
            if constexpr (std::is_same_v<T, Ended>) got = "ended";
          },
          *step.outcome);
    }
    EXPECT_EQ(got, row.outcome);
  }
  Fixture f;
  // An unexpected binary frame is reported to the user of the session as Invalid, with its size in
  // place of its content.
  f.s.on_live_item(InBinary{5}, {});
  auto events = f.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<Invalid>(events[0]).text, "<5 binary bytes>");
  EXPECT_EQ(std::get<Invalid>(events[0]).error, "unexpected binary frame");
}

TEST(Acks, RaiseTheAcknowledgedPointWithinTheBufferAndMoveTheReplayWatch) {
  Fixture f;
  // Acks arrive on the service's timeline, which runs 1000 ms ahead of the session's own, so at_ms
  // 1500 acknowledges 500.
  f.s.first_offset_ms = 1000;
  // Ten chunks of 100 ms, so the newest audio held ends at 1000.
  for (std::uint64_t t = 0; t < 1000; t += 100) resend_push(f.s.resend, chunk(t));
  // A replay of 200 to 1000 that is armed (state 0) and already has one strike.
  f.s.replay_watch = ReplayWatch{200, 1000, 0, 1};
  struct Row {
    std::uint64_t at_ms, acked;
    std::uint8_t state;
    std::uint32_t strikes;
  } rows[] = {
      {900, 0, 0, 1},      // below the offset: unchanged
      {1200, 200, 0, 1},   // not beyond the replay's start
      {1500, 500, 1, 0},   // progressing, strikes reset
      {1400, 500, 1, 0},   // never lowered
      {99999, 1000, 2, 0}, // never past the newest audio held
  };
  for (const auto& row : rows) {
    // The rows share one session, so each builds on the one before. 1200 - 1000 = 200 only reaches
    // the replay's start, 500 lies beyond it and moves the state to 1, and 98999 is cut to 1000,
    // the replay's end, which gives state 2.
    f.s.on_live_item(InText{R"({"type":"ack","at_ms":)" + std::to_string(row.at_ms) + "}"}, {});
    EXPECT_EQ(f.s.acked_ms, row.acked) << row.at_ms;
    EXPECT_EQ(f.s.replay_watch.state, row.state) << row.at_ms;
    EXPECT_EQ(f.s.replay_watch.strikes, row.strikes) << row.at_ms;
  }
}

TEST(GoLive, ALaterStatesOffsetRaisesTheAcknowledgedPointWithinTheBuffer) {
  Fixture f;
  // The buffer holds 0 to 500, and 500 is the ceiling in the last row.
  for (std::uint64_t t = 0; t < 500; t += 100) resend_push(f.s.resend, chunk(t));
  struct Row {
    std::uint64_t offset, acked;
  } rows[] = {
      {1000, 0},     // the first connection's offset becomes the session's
      {1300, 300},
      {1200, 300},   // never lowered
      {99999, 500},  // never past the newest audio held
  };
  for (const auto& row : rows) {
    // A later state's offset works like an ack: 1300 - 1000 = 300 is acknowledged. The first
    // offset stays fixed, because all later conversions between the two timelines rest on it.
    f.s.go_live(p::State{p::SessionRole::source, "s1", row.offset});
    EXPECT_EQ(f.s.first_offset_ms, 1000u);
    EXPECT_EQ(f.s.acked_ms, row.acked) << row.offset;
  }
}

TEST(OpeningBatch, FirstConnectionReplaysEverythingWithoutResume) {
  Fixture f;
  // One message that is tracked, one that never is, and one whose times need the offset.
  f.s.outbox = {p::Assist{}, p::CardDismissed{7, p::CardTrigger::name}, p::SelfSpeech{10, 20}};
  resend_push(f.s.resend, chunk(0));
  resend_push(f.s.resend, SpeechStart{100});
  resend_push(f.s.resend, chunk(100));
  // This has to come before opening_batch, as it sets the offset that turns self_speech 10 into
  // 1010.
  f.s.go_live(p::State{p::SessionRole::source, "s1", 1000});
  FakeMuxer m;
  const OpeningBatch b = f.s.opening_batch(m, std::nullopt);
  // Audio goes first, in buffer order, then the messages, and last the ping whose pong will
  // confirm them.
  EXPECT_EQ(texts(b.frames), (V{"bin5", "vad+", "bin5", R"({"type":"assist"})",
                                R"({"type":"card_dismissed","at_ms":7,"trigger":"name"})",
                                R"({"type":"self_speech","from_ms":1010,"to_ms":1020})", "ping0"}));
  // The speech state is set after the replay, which leaves the muxer speaking because the buffer
  // has a start and no end.
  EXPECT_EQ(m.calls, (V{"packets 0x5", "start 100", "packets 100x5", "speaking"}));
  EXPECT_FALSE(b.reconnect.has_value());
  EXPECT_EQ(b.audio.packets, 10u);
  // State 2 means no replay is being watched; a first connection has nothing to strike against.
  EXPECT_EQ(f.s.replay_watch.state, 2);
  ASSERT_EQ(f.s.unconfirmed.size(), 2u) << "card_dismissed is never tracked";
  EXPECT_EQ(f.s.ping_seq, 1u);
  EXPECT_TRUE(f.s.audio_sent);
}

TEST(OpeningBatch, ResumeAfterADropCarriesTheSpanAndArmsTheWatch) {
  TransportConfig config;
  // The clock is ahead of the buffer, which ends at 500. The resume message takes its end from the
  // clock: 900 + 1000 = 1900.
  config.audio_clock->store(900);
  Fixture f(config);
  f.s.first_offset_ms = 1000;
  f.s.audio_sent = true;
  f.s.acked_ms = 300;
  f.s.stop_requested = true;
  for (std::uint64_t t = 0; t < 500; t += 100) resend_push(f.s.resend, chunk(t));
  FakeMuxer m;
  // A former session id together with audio_sent is what calls for the resume message in this
  // case.
  const OpeningBatch b = f.s.opening_batch(m, std::string("old"));
  ASSERT_GE(b.frames.size(), 3u);
  EXPECT_EQ(b.frames[0].payload,
            R"({"type":"resume","session_id":"old","last_ack_ms":1300,"buffer_from_ms":1000,"buffer_to_ms":1900})");
  // With 300 acknowledged, only the chunks at 300 and 400 are sent again. The stop is repeated
  // because it was requested before this connection.
  EXPECT_EQ(texts(b.frames), (V{b.frames[0].payload, "bin5", "bin5", R"({"type":"stop"})"}))
      << "no ping without messages";
  ASSERT_TRUE(b.reconnect.has_value());
  // The first number is the audio replayed: 500 - 300 = 200 ms.
  EXPECT_EQ(*b.reconnect, (Reconnect{200, 0}));
  // State 0 arms the watch over that same span, so a restart before any progress can count as a
  // strike.
  EXPECT_EQ(f.s.replay_watch.state, 0);
  EXPECT_EQ(f.s.replay_watch.from_ms, 300u);
  EXPECT_EQ(f.s.replay_watch.to_ms, 500u);
}

TEST(OpeningBatch, ListenerSendsNoAudioAndDropsSelfSpeech) {
  Fixture f;
  f.s.role = p::SessionRole::listener;
  // Even with audio sent earlier and an old session id, a listener sends no resume.
  f.s.audio_sent = true;
  resend_push(f.s.resend, SpeechStart{0});
  resend_push(f.s.resend, chunk(0));
  f.s.outbox = {p::SelfSpeech{1, 2}};
  FakeMuxer m;
  const OpeningBatch b = f.s.opening_batch(m, std::string("old"));
  EXPECT_TRUE(b.frames.empty());
  // The buffered speech start still reaches the muxer as state, though no packet or mark does.
  EXPECT_EQ(m.calls, (V{"speaking"}));
  // The self-speech is dropped, not kept as something still to be confirmed.
  EXPECT_TRUE(f.s.unconfirmed.empty());
}

TEST(OpeningBatch, UnconfirmedKeepsTheNewest64) {
  Fixture f;
  for (std::uint8_t i = 0; i < 70; ++i) f.s.outbox.push_back(p::CatchUp{i});
  FakeMuxer m;
  f.s.opening_batch(m, std::nullopt);
  ASSERT_EQ(f.s.unconfirmed.size(), 64u);
  // 70 messages less the 64 kept means that 0 to 5 are gone and 6 is now the oldest.
  EXPECT_EQ(std::get<p::CatchUp>(f.s.unconfirmed.front().second).window_min, 6);
}

TEST(Drops, UnconfirmedGoBackFirstAndTheSecondRestartStrikeCutsTheBuffer) {
  Fixture f;
  // 600 chunks of 100 ms make one minute of audio.
  for (std::uint64_t t = 0; t < 60000; t += 100) resend_push(f.s.resend, chunk(t));
  f.s.unconfirmed = {{1, p::Assist{}}, {2, p::Suggest{}}};
  f.s.outbox = {p::KeepGoing{}};
  // State 0 is a replay that was sent but not yet acknowledged beyond its start.
  f.s.replay_watch.state = 0;
  // The argument tells whether the service closed for a restart. Unconfirmed messages go ahead of
  // those already waiting, so the original order holds on the next connection.
  f.s.drop_bookkeeping(true);
  ASSERT_EQ(f.s.outbox.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<p::Assist>(f.s.outbox[0]));
  EXPECT_TRUE(std::holds_alternative<p::Suggest>(f.s.outbox[1]));
  EXPECT_TRUE(f.s.unconfirmed.empty());
  EXPECT_EQ(f.s.replay_watch.strikes, 1u);
  EXPECT_EQ(f.s.resend.trimmed_to_ms(), 0u) << "one strike cuts nothing";

  // The drop before has disarmed the watch, so a repeat without a new replay adds no strike.
  f.s.drop_bookkeeping(true);
  EXPECT_EQ(f.s.replay_watch.strikes, 1u) << "a strike counts only while a replay is armed";
  // State 1 means that acks moved into the replay, so the replay isn't blamed for the restart.
  f.s.replay_watch.state = 1;
  f.s.drop_bookkeeping(true);
  EXPECT_EQ(f.s.replay_watch.strikes, 1u);
  f.s.replay_watch.state = 0;
  f.s.drop_bookkeeping(false);
  EXPECT_EQ(f.s.replay_watch.strikes, 1u) << "only 1012 strikes";
  // An armed replay and a restart together give the second strike. The count starts over and the
  // buffer is cut to 60000 - 30000 = 30000.
  f.s.replay_watch.state = 0;
  f.s.drop_bookkeeping(true);
  EXPECT_EQ(f.s.replay_watch.strikes, 0u);
  EXPECT_EQ(f.s.resend.trimmed_to_ms(), 30000u) << "the last 30 s stay";
}

// The live connection's deadlines, read at given times: pings after quiet, the silence watchdog
// (later for a big opening batch), and the stop deadline before both.
TEST(LiveDeadlines, PingsSilenceAndStop) {
  using std::chrono::seconds;
  // A fixed point, so every expected time below can be worked out by hand. It also differs from a
  // default-made Instant.
  const Instant t0 = Instant{} + std::chrono::hours(1);
  Fixture f;  // ping after 5 s, silence after 15 s
  OpeningBatch batch;
  // The first silence deadline becomes 15 + 2 = 17 s after t0.
  batch.bytes = 32000;  // two seconds more before the first silence deadline
  f.s.on_live(batch, t0);
  EXPECT_EQ(f.s.next_deadline(t0 + seconds(4)).wake, t0 + seconds(5));
  // Asking at a due time hands out the ping and schedules the next one, so next_deadline changes
  // the session. The second call at the same instant returns no new ping, just the wake time at 10
  // s.
  const LiveDue first = f.s.next_deadline(t0 + seconds(5));
  ASSERT_TRUE(first.ping.has_value());
  EXPECT_EQ(texts({*first.ping}), V{"ping0"});
  EXPECT_EQ(f.s.next_deadline(t0 + seconds(5)).wake, t0 + seconds(10)) << "the next ping 5 s after the last";
  // Even a pong that confirms nothing counts as received: the next ping moves to 8 + 5 = 13 s and
  // the silence deadline to 8 + 15 = 23 s.
  f.s.on_live_item(InPong{"1234"}, t0 + seconds(8));
  EXPECT_EQ(f.s.next_deadline(t0 + seconds(9)).wake, t0 + seconds(13)) << "anything received pushes the ping back";
  EXPECT_TRUE(f.s.next_deadline(t0 + seconds(13)).ping.has_value());
  // Pings sent at 13 and 18 s don't push the silence deadline back; only received data does.
  EXPECT_TRUE(f.s.next_deadline(t0 + seconds(18)).ping.has_value());
  EXPECT_EQ(f.s.next_deadline(t0 + seconds(22)).wake, t0 + seconds(23)) << "silence: 15 s after the pong";
  // The next ping falls due at 23 s as well, but the silence outcome has to show.
  const LiveDue silent = f.s.next_deadline(t0 + seconds(23));
  ASSERT_TRUE(silent.outcome && std::holds_alternative<Dropped>(*silent.outcome));
  EXPECT_EQ(std::get<Dropped>(*silent.outcome).reason, "nothing from the service for 15 s");

  Fixture quiet;
  quiet.s.on_live(batch, t0);
  // This alone would give a silence deadline of 1 + 15 = 16 s. The later one from the batch, 17 s,
  // must win.
  quiet.s.on_live_item(InPong{"1234"}, t0 + seconds(1));
  EXPECT_FALSE(quiet.s.next_deadline(t0 + seconds(16)).outcome.has_value()) << "the big batch's deadline holds";
  EXPECT_TRUE(quiet.s.next_deadline(t0 + seconds(17)).outcome.has_value());

  TransportConfig rare_pings;
  // Pings at the usual 5 s would be the next wake time and hide the stop deadline.
  rare_pings.ping_after = seconds(60);
  Fixture stopping(rare_pings);
  FakeMuxer m;
  stopping.s.on_live(batch, t0);
  stopping.s.on_live_command(SessionCommand{EndOfAudio{}}, m, t0);
  EXPECT_EQ(stopping.s.next_deadline(t0 + seconds(14)).wake, t0 + seconds(15)) << "the stop deadline comes first";
  // At 20 s both the stop deadline (15 s) and the silence deadline (17 s) have passed. The session
  // counts as finished, not dropped, so it won't be treated as a lost connection.
  const LiveDue stop = stopping.s.next_deadline(t0 + seconds(20));
  EXPECT_TRUE(stop.outcome && std::holds_alternative<Finished>(*stop.outcome)) << "also when silence is due";
}

// A connection live for 30 s or more starts the back-off again from its base; a shorter one does not.
TEST(Backoff, ALongLivePeriodResetsTheAttempts) {
  using std::chrono::milliseconds;
  const Instant t0 = Instant{} + std::chrono::hours(1);
  SessionTunables tunables;
  // With this value the delays come out at 250, 500 and 1000 ms, doubling from the base.
  tunables.jitter = [] { return 200u; };  // the delays exactly
  // cs and er stay in scope to the end: er is read below, and cs keeps the command channel open.
  auto [cs, cr] = make_channel<SessionCommand>();
  auto [es, er] = make_channel<SessionEvent>();
  SessionState s(TransportConfig{}, nullptr, std::move(cr), std::move(es), tunables, {});
  EXPECT_EQ(s.next_attempt_at(t0) - t0, milliseconds(250));
  EXPECT_EQ(s.next_attempt_at(t0) - t0, milliseconds(500));
  s.on_live(OpeningBatch{}, t0);
  s.on_dropped("x", false, t0 + std::chrono::seconds(29));
  // The third attempt in a row doubles again. Had the 29 s reset the count, the delay would be 250
  // ms.
  EXPECT_EQ(s.next_attempt_at(t0) - t0, milliseconds(1000)) << "29 s live keeps the count";
  s.on_live(OpeningBatch{}, t0);
  s.on_dropped("x", false, t0 + std::chrono::seconds(30));
  EXPECT_EQ(s.next_attempt_at(t0) - t0, milliseconds(250));
  std::vector<std::string> events;
  while (auto e = er.try_recv()) {
    if (const auto* t = std::get_if<TelemetryEvent>(&*e)) events.push_back(std::get<SocketDrop>(t->telemetry).reason);
    if (const auto* st = std::get_if<Status>(&*e)) events.push_back("status " + std::to_string(static_cast<int>(st->status)));
  }
  // Each live period gives three events in this order: the status on going live, the drop's
  // telemetry and the status after the drop. Working out the next attempt sends none.
  EXPECT_EQ(events, (V{"status 1", "x", "status 2", "status 1", "x", "status 2"}));
}

TEST(Commands, LiveAndWaiting) {
  Fixture f;
  FakeMuxer m;
  const Instant t0{};
  // A message sent live is followed by a numbered ping; its pong later confirms the message.
  LiveStep a = f.s.on_live_command(SessionCommand{Send{p::Assist{}}}, m, t0);
  EXPECT_EQ(texts(a.frames), (V{R"({"type":"assist"})", "ping0"}));
  LiveStep d = f.s.on_live_command(SessionCommand{Send{p::CardDismissed{}}}, m, t0);
  EXPECT_EQ(texts(d.frames), (V{R"({"type":"card_dismissed","at_ms":0,"trigger":"name"})", "ping1"}));
  // The dismissal got a ping of its own, yet only the assist waits for confirmation.
  EXPECT_EQ(f.s.unconfirmed.size(), 1u);
  LiveStep e = f.s.on_live_command(SessionCommand{Encoded{chunk(0)}}, m, t0);
  EXPECT_EQ(e.audio.packets, 5u);
  // The frontier is the end of the audio in this step: start 0 plus 100 ms.
  EXPECT_EQ(e.audio.frontier_ms, 100u);
  EXPECT_EQ(f.s.packets_sent, 0u) << "counted only once the batch is out";
  f.s.count_sent(e.audio);
  EXPECT_EQ(f.s.packets_sent, 5u);
  LiveStep s1 = f.s.on_live_command(SessionCommand{EndOfAudio{}}, m, t0);
  // A repeated end of audio sends stop again but leaves the deadline at 15 s. Counting from the
  // second one would give 18 s and let repeats put off the end.
  LiveStep s2 = f.s.on_live_command(SessionCommand{EndOfAudio{}}, m, t0 + std::chrono::seconds(3));
  EXPECT_EQ(texts(s1.frames), (V{R"({"type":"stop"})"}));
  EXPECT_EQ(texts(s2.frames), (V{R"({"type":"stop"})"}));
  EXPECT_EQ(f.s.stop_deadline, t0 + std::chrono::seconds(15)) << "the first end of audio sets the deadline";
  // An empty command means that the channel has closed. With the end of audio already given, the
  // connection stays up so the service can still finish.
  EXPECT_FALSE(f.s.on_live_command(std::nullopt, m, t0).outcome.has_value()) << "after the end of audio, go on";

  Fixture w;
  EXPECT_EQ(w.s.on_wait_command(SessionCommand{Send{p::CardDismissed{}}}, t0), WaitStep::Continue);
  EXPECT_EQ(w.s.on_wait_command(SessionCommand{Send{p::Assist{}}}, t0), WaitStep::Continue);
  // Audio that arrives while disconnected goes into the resend buffer, from which the next opening
  // batch replays it.
  EXPECT_EQ(w.s.on_wait_command(SessionCommand{Encoded{chunk(0)}}, t0), WaitStep::Continue);
  EXPECT_EQ(w.s.outbox.size(), 1u) << "card_dismissed is discarded while disconnected";
  // The buffer counts packets and not chunks, so one chunk makes five.
  EXPECT_EQ(w.s.resend.size(), 5u);
  // Nobody is left to command the session and no end of audio was given, so waiting ends.
  EXPECT_EQ(w.s.on_wait_command(std::nullopt, t0), WaitStep::End);

  Fixture listener;
  listener.s.role = p::SessionRole::listener;
  // A listener sends nothing, but the speech mark is tracked and buffered, which keeps both right
  // should a later state make it the source.
  LiveStep l = listener.s.on_live_command(SessionCommand{Encoded{SpeechStart{0}}}, m, t0);
  EXPECT_TRUE(l.frames.empty());
  EXPECT_TRUE(m.speaking);
  EXPECT_EQ(listener.s.resend.size(), 1u);
}

}  // namespace
}  // namespace vl::client
