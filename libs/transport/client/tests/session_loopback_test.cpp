/*
 * Runs whole sessions against a scripted service on the loopback and compares the event texts with
 * what the service logged. Scripts added to the service are used up one a connection, in order,
 * and the fallback answers the connections after them. A script talks as the peer on the service's
 * side while the test sends commands and reads events through the harness. Objects that a script
 * fills by reference have to stay alive while it can still run.
 */
#include <gtest/gtest.h>

#include <future>

#include "harness.hpp"
#include "vl/testing/ogg_check.hpp"

namespace vl::client::test {
namespace {

using vl::testing::Peer;
using vl::testing::Received;
using vl::testing::Script;
using vl::testing::SessionService;
using V = std::vector<std::string>;

// The service closes after the hello without sending a state, so no "status 1" appears. The number
// after "drop" tells the kinds of close apart: 0 for 4001 and 1 for 1008 here, while a lost
// connection gives 2 in the tests below.
TEST(Handshake, RefusalsEndTheSessionWithFourEvents) {
  struct Row {
    std::uint16_t code;
    std::string reason;
    std::string drop;
  } rows[] = {
      {4001, "replaced", "drop 0 closed by server (4001): replaced"},
      {1008, "x", "drop 1 closed by server (1008): x"},
      {1008, "", "drop 1 closed by server (1008): "},
  };
  for (const auto& row : rows) {
    SessionService service;
    // As a fallback the refusal would meet a second attempt too, and the connection count would
    // show it.
    service.set_fallback(Script{{}, false, [&](Peer& peer) {
                                  peer.expect_hello();
                                  peer.close(row.code, row.reason);
                                }});
    Harness h(fast_config(service.url()));
    EXPECT_EQ(h.until_finished(), (V{"status 0", row.drop, "seconds 0", "status 3"})) << row.code << row.reason;
    EXPECT_EQ(service.connections(), 1u);
  }
}

// Stamps the peer received, after checking its whole Ogg stream.
std::vector<std::uint64_t> received_stamps(const Peer& peer) {
  // One checker takes all the binary frames in log order, so the pages are judged as a single
  // stream and not each alone.
  vl::testing::OggStreamCheck check;
  for (const auto& r : peer.log()) {
    if (r.kind != Received::Kind::Binary) continue;
    auto error = check.feed(r.data);
    // The error is read only if the check fails, because gtest evaluates the streamed message only
    // then.
    EXPECT_FALSE(error.has_value()) << *error;
    if (error) break;
  }
  return check.stamps();
}

std::vector<std::string> received_texts(const Peer& peer) {
  std::vector<std::string> out;
  for (const auto& r : peer.log())
    if (r.kind == Received::Kind::Text) out.push_back(r.data);
  return out;
}

// Looks for a part of a text frame, so a script can wait for a message type without spelling out
// the other fields. Binary frames are passed over.
bool has_text(const std::vector<Received>& log, const std::string& part) {
  for (const auto& r : log)
    if (r.kind == Received::Kind::Text && r.data.find(part) != std::string::npos) return true;
  return false;
}

Script state_then(std::function<void(Peer&)> rest, std::string role = "source", std::uint64_t offset = 1000) {
  // The arguments are captured by value because the script runs after this function has returned.
  // The offset is where the service's time starts for this session: with 1000, a packet the client
  // stamps 60 is at 1060 for the service.
  return Script{{}, false, [rest, role, offset](Peer& peer) {
                  if (!peer.expect_hello()) return;
                  peer.send_state(role, "s1", offset);
                  // An empty function is allowed and leaves a service that sends its state and
                  // nothing more.
                  if (rest) rest(peer);
                }};
}

// Text that comes before the state is reported at once, even when it cannot be parsed, and the
// session still goes live. A binary frame at this stage leaves no event, which the count of eight
// confirms.
TEST(Handshake, MessagesBeforeStateArriveInOrderAndBinaryIsIgnored) {
  SessionService service;
  service.add(Script{{}, false, [](Peer& peer) {
                       auto hello = peer.expect_hello();
                       ASSERT_TRUE(hello.has_value());
                       EXPECT_EQ(*hello, R"({"type":"hello","lecture_id":"lec-1","token":"tok-secret"})");
                       peer.send_binary(5);
                       peer.send_text(R"({"type":"kept_going"})");
                       peer.send_text("not json");
                       peer.send_state("source", "s1", 0);
                       peer.send_text(R"({"type":"ended","reason":"stopped"})");
                       // Holds the connection until the client's close frame is in the log, which
                       // the last check of the test reads.
                       peer.wait_for([](const auto& log) { return !log.empty() && log.back().kind == Received::Kind::Close; });
                     }});
  Harness h(fast_config(service.url()));
  const auto events = h.until_finished();
  ASSERT_EQ(events.size(), 8u) << ::testing::PrintToString(events);
  EXPECT_EQ(events[0], "status 0");
  EXPECT_EQ(events[1], "message kept_going");
  // Only the start is compared, so the wording of the parser's error is left open.
  EXPECT_TRUE(events[2].starts_with("invalid not json | ")) << events[2];
  EXPECT_EQ((V{events.begin() + 3, events.end()}), (V{"message state", "status 1", "message ended", "seconds 0", "status 3"}));
  ASSERT_TRUE(service.wait_connections(1));
  const auto log = service.peer(0)->log();
  EXPECT_EQ(log.back().kind, Received::Kind::Close) << "the client closes with a close frame after ended";
}

// The answer deadline itself is checked on the task clock (TaskClock.ASilentAttemptFailsAtItsAnswerDeadline).
// Here it is short, so an answer that a loaded machine holds past it costs one attempt more: every
// later connection answers, and the count of connections is a lower bound.
TEST(Handshake, HelloFirstAndASilentServiceAreRetriedAfterTheBackoff) {
  // The first attempt is closed, the second gets no answer and a later one succeeds. A close with
  // 1008 is retried for the reason "hello first", although the same code with other reasons ends
  // the session in the test above.
  SessionService service;
  service.add(Script{{}, false, [](Peer& peer) {
                       peer.expect_hello();
                       peer.close(1008, "hello first");
                     }});
  service.add(Script{{}, false, [](Peer& peer) { peer.expect_hello(); }});  // never answers
  service.set_fallback(state_then([](Peer& peer) { peer.send_text(R"({"type":"ended","reason":"stopped"})"); }));
  TransportConfig config = fast_config(service.url());
  config.answer_timeout = 300ms;
  const auto t0 = std::chrono::steady_clock::now();
  Harness h(config);
  EXPECT_EQ(h.until_finished(), (V{"status 0", "message state", "status 1", "message ended", "seconds 0", "status 3"}))
      << "failed attempts report nothing";
  EXPECT_GE(service.connections(), 3u);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms) << "the silent attempt waited for its answer";
}

TEST(Live, AudioStreamsAsOggPagesWithVadAndInvalidFramesKeepTheConnection) {
  SessionService service;
  service.add(state_then([](Peer& peer) {
    // Five binary frames are the two Ogg header pages and one page for each of the three chunks.
    // Waiting for them means that the bad frames below come after all the audio.
    peer.wait_for([](const auto& log) {
      return std::count_if(log.begin(), log.end(), [](const Received& r) { return r.kind == Received::Kind::Binary; }) >= 5;
    });
    peer.send_binary(5);
    peer.send_text("{oops");
    peer.wait_for([](const auto& log) { return has_text(log, "\"type\":\"stop\""); });
    peer.send_text(R"({"type":"ended","reason":"stopped"})");
    peer.wait_for([](const auto& log) { return !log.empty() && log.back().kind == Received::Kind::Close; });
  }, "source", 1500));
  Harness h(fast_config(service.url()));
  EXPECT_EQ(h.until("status 1"), (V{"status 0", "message state", "status 1"}));
  // The service's offset is 1500 here, so the speech marks at 100 and 200 reach it as 1600 and
  // 1700.
  h.send(Encoded{stamped_chunk(0)});
  h.send(Encoded{SpeechStart{100}});
  h.send(Encoded{stamped_chunk(100)});
  h.send(Encoded{SpeechEnd{200}});
  h.send(Encoded{stamped_chunk(200)});
  // Once the session is live a stray binary frame is reported, unlike before the state, and the
  // connection carries on.
  EXPECT_EQ(h.next(), "invalid <5 binary bytes> | unexpected binary frame");
  EXPECT_TRUE(h.next().starts_with("invalid {oops | "));
  h.send(EndOfAudio{});
  // Fifteen packets of 20 ms make 0.3 seconds.
  EXPECT_EQ(h.until_finished(), (V{"message ended", "seconds 0.3", "status 3"}));
  auto peer = service.peer(0);
  std::vector<std::uint64_t> expected;
  // The stamps lie inside the packets, so they keep the client's time from 0 to 280 and are not
  // moved by the offset.
  for (std::uint64_t t = 0; t < 300; t += 20) expected.push_back(t);
  EXPECT_EQ(received_stamps(*peer), expected);
  // The first vad comes before any speech mark: it tells the service the speaking state at its own
  // starting point, 1500.
  EXPECT_EQ(received_texts(*peer),
            (V{R"({"type":"hello","lecture_id":"lec-1","token":"tok-secret"})", R"({"type":"vad","speaking":false,"at_ms":1500})",
               R"({"type":"vad","speaking":true,"at_ms":1600})", R"({"type":"vad","speaking":false,"at_ms":1700})",
               R"({"type":"stop"})"}));
}

TEST(Live, PingsFollowQuietAndKeepComingAfterAMessage) {
  SessionService service;
  std::vector<Received> log;
  service.add(state_then([&](Peer& peer) {
    // A message is sent after the first ping, and the wait for three in total shows that it does
    // not stop the pings.
    peer.wait_for([](const auto& l) { return std::count_if(l.begin(), l.end(), [](const Received& r) {
                                               return r.kind == Received::Kind::Ping; }) >= 1; });
    peer.send_text(R"({"type":"kept_going"})");
    peer.wait_for([](const auto& l) { return std::count_if(l.begin(), l.end(), [](const Received& r) {
                                               return r.kind == Received::Kind::Ping; }) >= 3; }, 3s);
    // The log is copied before the ended message goes out, so the copy is complete when the test
    // sees the session finish.
    log = peer.log();
    peer.send_text(R"({"type":"ended","reason":"stopped"})");
  }));
  TransportConfig config = fast_config(service.url());
  config.ping_after = 200ms;
  Harness h(config);
  h.until_finished();
  std::vector<Received> pings;
  for (const auto& r : log) {
    if (r.kind == Received::Kind::Ping) pings.push_back(r);
  }
  ASSERT_GE(pings.size(), 3u);
  for (std::size_t i = 0; i < pings.size(); ++i) {
    // The payload is eight bytes with the number in the last one, so the third ping ends in 2. The
    // length 7 must be given, because a string built from the literal alone would stop at its
    // first zero byte.
    EXPECT_EQ(pings[i].data, std::string("\0\0\0\0\0\0\0", 7) + static_cast<char>(i)) << "numbered from 0";
  }
  // How far the message pushed the next ping back is the task tests' concern, on their clock. The
  // times here are when the peer read each ping, not when the client sent it: a service thread that
  // wakes late reads the first ping late and the next one on time, so no spacing between them holds.
}

// The service goes silent after the first chunk's ack and answers nothing more, not even a ping,
// while the client has nothing else to send: the watchdog drops it, and the session resumes on a
// new connection with the first connection's offsets. (The exact silence and ping times are the
// task tests' concern, on their hand-moved clock; here the margins are loose.)
TEST(Live, ASilentServiceIsDroppedAndTheSessionResumes) {
  std::promise<void> silent;
  std::vector<Received> second;  // both outlive the service, whose destructor joins the scripts
  SessionService service;
  service.add(state_then([&](Peer& peer) {
    peer.wait_for([](const auto& l) { return std::any_of(l.begin(), l.end(), [](const Received& r) {
                                             return r.kind == Received::Kind::Binary && r.data.size() > 40; }); });
    // In the client's time this is 60, so the packets at 0, 20 and 40 are acknowledged and those
    // at 60 and 80 are not.
    peer.send_text(R"({"type":"ack","at_ms":1060})");
    peer.silence();
    silent.set_value();
  }));
  service.add(state_then([&](Peer& peer) {
    peer.wait_for([](const auto& l) { return has_text(l, "\"type\":\"assist\""); });
    peer.send_text(R"({"type":"ended","reason":"stopped"})");
    peer.wait_for([](const auto& l) { return !l.empty() && l.back().kind == Received::Kind::Close; });
    second = peer.log();
  }));
  TransportConfig config = fast_config(service.url());
  // Several pings fall due within the silence limit. None is answered, so they cannot keep the
  // connection alive.
  config.silence_timeout = 400ms;
  config.ping_after = 100ms;
  Harness h(config);
  h.until("status 1");
  h.send(Encoded{stamped_chunk(0)});
  EXPECT_EQ(h.next(), "message ack");
  ASSERT_EQ(silent.get_future().wait_for(5s), std::future_status::ready);
  const auto dropped = h.until("status 2");
  ASSERT_EQ(dropped.size(), 2u) << ::testing::PrintToString(dropped);
  // The measured silence varies from run to run, so the text is compared only up to it.
  EXPECT_TRUE(dropped[0].starts_with("drop 2 nothing from the service for ")) << dropped[0];
  EXPECT_EQ(dropped[1], "status 2");
  h.send(Send{protocol::Assist{}});  // while the session reconnects
  // The two unacknowledged packets make the 40 ms replayed, with nothing lost. The seconds stay at
  // 0.1, as the replayed audio is not counted a second time.
  EXPECT_EQ(h.until_finished(), (V{"message state", "reconnect 40 0", "status 1", "message ended", "seconds 0.1", "status 3"}));
  ASSERT_TRUE(service.wait_connections(2));
  std::vector<std::string> texts;
  for (const auto& r : second)
    if (r.kind == Received::Kind::Text) texts.push_back(r.data);
  ASSERT_GE(texts.size(), 4u);
  // The buffer still holds the acknowledged packets, so its range is the whole chunk, 1000 to
  // 1100, and only last_ack_ms tells where the replay begins.
  EXPECT_EQ(texts[1], R"({"type":"resume","session_id":"s1","last_ack_ms":1060,"buffer_from_ms":1000,"buffer_to_ms":1100})")
      << "offsets stay those of the first connection";
  EXPECT_EQ(texts[2], R"({"type":"vad","speaking":false,"at_ms":1060})");
  // The command given during the outage goes out after the resume and the speaking state.
  EXPECT_EQ(texts[3], R"({"type":"assist"})");
}

TEST(Live, ATextFrameThatIsNotUtf8FailsTheConnection) {
  SessionService service;
  service.add(state_then([](Peer& peer) {
    // The byte C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte. The JSON
    // around it is well formed, so the encoding alone is at fault.
    peer.send_text("{\"type\":\"kept_going\",\"x\":\"\xC3\x28\"}");
    // The comparison goes by enum order, so any kind declared after Close also ends the wait.
    peer.wait_for([](const auto& l) { return !l.empty() && l.back().kind >= Received::Kind::Close; });
  }));
  service.add(state_then([](Peer& peer) { peer.send_text(R"({"type":"ended","reason":"stopped"})"); }));
  Harness h(fast_config(service.url()));
  auto events = h.until_finished();
  ASSERT_EQ(events.size(), 10u) << ::testing::PrintToString(events);
  EXPECT_TRUE(events[3].starts_with("drop 2 WebSocket protocol error: ")) << events[3];
  // With its varying tail checked above, the event is cut to a fixed word so that the whole
  // sequence can be compared at once.
  events[3] = "drop";
  EXPECT_EQ(events, (V{"status 0", "message state", "status 1", "drop", "status 2", "message state", "status 1",
                       "message ended", "seconds 0", "status 3"}));
}

TEST(Live, AReconnectionResumesTheTlsSession) {
  vl::testing::TestCa ca;
  const auto leaf = ca.issue({}, {"127.0.0.1"});
  vl::testing::ServiceOptions options;
  options.tls = true;
  options.cert_pem = leaf.cert_pem;
  options.key_pem = leaf.key_pem;
  SessionService service(options);
  service.add(state_then([](Peer& peer) { peer.reset(); }));  // an abrupt drop, no TLS close
  service.add(state_then([](Peer& peer) { peer.send_text(R"({"type":"ended","reason":"stopped"})"); }));
  Harness h(fast_config(service.url()), trust(ca));
  EXPECT_EQ(h.until_finished().back(), "status 3");
  // One entry for each connection: the first does a full handshake, and the second resumes from it
  // even though the first was reset.
  EXPECT_EQ(service.tls_resumed(), (std::vector<bool>{false, true}));
}

TEST(End, StopDeadlineQueueEndAndAGoneReceiver) {
  {
    // The service never sends ended, so only the client's own stop limit of 400 ms can finish the
    // session.
    SessionService service;
    service.add(state_then([](Peer& peer) {
      peer.wait_for([](const auto& l) { return std::count_if(l.begin(), l.end(), [](const Received& r) {
                                               return r.kind == Received::Kind::Text && r.data == R"({"type":"stop"})"; }) >= 2; });
    }));
    Harness h(fast_config(service.url()));
    h.until("status 1");
    const auto t0 = std::chrono::steady_clock::now();
    h.send(EndOfAudio{});
    h.send(EndOfAudio{});
    // Neither a drop nor an ended message appears when the session ends at its own limit.
    EXPECT_EQ(h.until_finished(), (V{"seconds 0", "status 3"}));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 390ms) << "Finished at the stop deadline of the first end of audio";
  }
  {
    SessionService service;
    service.add(state_then({}));
    Harness h(fast_config(service.url()));
    h.until("status 1");
    // Closing the command queue ends the session without an EndOfAudio. The one second allowed
    // below is the bound on how soon.
    h.close_commands();
    EXPECT_EQ(h.until_finished(1s), (V{"seconds 0", "status 3"}));
  }
  {
    SessionService service;
    service.add(state_then([](Peer& peer) { peer.wait_for([](const auto& l) {
                                              return !l.empty() && l.back().kind == Received::Kind::Close; }); }));
    Harness h(fast_config(service.url()));
    h.until("status 1");
    // With the receiver gone there is no event to wait for, and the harness's destructor skips its
    // wait as well. It still joins the thread, so a task that did not end would hang the test
    // here.
    h.drop_events();
    h.close_commands();
    EXPECT_TRUE(service.wait_connections(1, 3s)) << "the task ran to its end and closed the connection";
  }
}

// The commands must reach the task while it waits between attempts, not once a new connection is
// live (where a card_dismissed is sent): every attempt fails until the test has sent them and one
// attempt more, since an attempt that began before they were taken may be accepted after they were
// sent. The attempt after that one is the first the task can start with them taken.
TEST(End, EndOfAudioDuringAnOutagePutsTheStopInTheOpeningBatchAndTheDeadlineHolds) {
  std::promise<std::vector<std::string>> second;
  SessionService service;
  // This connection goes live before it is reset, so the session is in an outage when "status 2"
  // arrives.
  service.add(state_then([](Peer& peer) { peer.reset(); }));
  const Script fails{{}, false, [](Peer& peer) {
                       peer.expect_hello();
                       peer.reset();
                     }};
  service.set_fallback(fails);
  SessionTunables tunables = fast_tunables();
  tunables.stop_after = 3s;  // room for the attempts after the end of audio on a loaded machine
  Harness h(fast_config(service.url()), nullptr, tunables);
  h.until("status 2");
  h.send(Send{protocol::CardDismissed{}});
  h.send(Send{protocol::KeepGoing{}});
  h.send(EndOfAudio{});
  service.add(fails);
  service.add(Script{{}, false, [&](Peer& peer) {
                       // The script ends without an ended message, so the session runs on to its
                       // stop limit.
                       peer.expect_hello();
                       peer.send_state("source", "s2", 1000);
                       peer.wait_for([](const auto& l) { return has_text(l, "\"type\":\"stop\""); });
                       second.set_value(received_texts(peer));
                     }});
  const auto events = h.until_finished(10s);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "status 3") << ::testing::PrintToString(events);
  auto got = second.get_future();
  ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
  const auto texts = got.get();
  ASSERT_GE(texts.size(), 3u) << ::testing::PrintToString(texts);
  // The hello is texts[0]. The keep_going given during the outage is held for the new connection
  // and goes out ahead of the stop, in the order the commands were given.
  EXPECT_EQ(texts[1], R"({"type":"keep_going"})") << "a card_dismissed sent while disconnected is dropped";
  EXPECT_EQ(texts[2], R"({"type":"stop"})");
}

TEST(End, TheStopDeadlineAlsoEndsAHangingAttempt) {
  SessionService service;
  service.add(state_then([](Peer& peer) {
    peer.wait_for([](const auto& l) { return has_text(l, "\"type\":\"stop\""); });
    peer.reset();
  }));
  // The first member answers the upgrade request, and its empty reply leaves the client waiting in
  // the handshake.
  service.set_fallback(Script{[](const std::string&) { return std::string(); }, false, {}});  // never answers
  TransportConfig config = fast_config(service.url());
  config.connect_timeout = 10s;
  Harness h(config);
  h.until("status 1");
  const auto t0 = std::chrono::steady_clock::now();
  // The 400 ms limit starts here and has to keep running through the reset and into the attempt
  // that hangs.
  h.send(EndOfAudio{});
  const auto events = h.until_finished(5s);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "status 3");
  // Three seconds lie well above the 400 ms stop limit and well below the connect limit, so a slow
  // machine passes and an attempt that is waited out does not.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << "not held up by the 10 s connect timeout";
}

}  // namespace
}  // namespace vl::client::test
