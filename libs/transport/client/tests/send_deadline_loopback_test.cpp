// A service that stops taking data: the relay in front of it stops reading, its window closes,
// the sender's socket buffers fill, a batch waits, and its deadline (grace + 1 s per 16000 bytes)
// ends it, which the session treats as a lost connection. How many bytes the sockets on the way
// hold differs between systems and is never assumed: the tests send until a send blocks, and bound
// that by time, or where a session takes the audio at its own pace, by how much it has taken.

#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <future>
#include <memory>
#include <span>
#include <gtest/gtest.h>

#include "one_connection.hpp"
#include "vl/testing/ogg_check.hpp"

namespace vl::client::test {
namespace {

namespace net = boost::asio;
using vl::testing::FaultProxy;
using vl::testing::Peer;
using vl::testing::Received;
using vl::testing::Script;
using vl::testing::ServiceOptions;
using vl::testing::SessionService;
using vl::testing::TestCa;
using V = std::vector<std::string>;

// Generous: a loaded machine (or TSan) wakes late, but never early.
constexpr auto kLate = 1500ms;
// Sending this long into a relay that reads nothing without one send blocking means the deadline
// never ends a stalled send.
constexpr auto kNeverStalls = 30s;

std::string via(const FaultProxy& proxy, bool tls) {
  return std::string(tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(proxy.port()) + "/live?session=s1";
}

struct Stalled {
  std::string error;  // of the first batch that did not go out
  Nanos took{};       // from that batch's start to its end
  int batches = 0;    // sent in full before it
};

// Connects through the proxy, black-holes it and sends identical batches until one fails. A send
// still running once the time is up is ended by dropping the connection, so that a deadline that
// does not end it fails the test instead of hanging it.
Stalled send_until_stalled(const std::string& url, SharedTls tls, FaultProxy& proxy, const std::vector<Frame>& batch,
                           Nanos grace) {
  Stalled out;
  with_connection(url, tls, [&](Attempt c, Strand strand) -> net::awaitable<void> {
    if (!c) {
      out.error = "connect failed: " + c.error();
      co_return;
    }
    (*c)->start_reading();  // as in a session: a read stays in flight while batches go out
    proxy.set_mode(FaultProxy::Mode::BlackHole);
    const auto start = std::chrono::steady_clock::now();
    bool hung = false;
    net::steady_timer watchdog(strand, start + kNeverStalls + 10s);
    watchdog.async_wait([&hung, conn = *c](const boost::system::error_code& ec) {
      if (ec) return;
      hung = true;
      conn->drop();
    });
    for (;; ++out.batches) {
      const auto t0 = std::chrono::steady_clock::now();
      if (t0 - start > kNeverStalls) {
        out.error = "no send stalled";
        break;
      }
      if (auto failed = co_await send_batch(**c, batch, grace, t0)) {
        out.took = std::chrono::steady_clock::now() - t0;
        out.error = hung ? "a stalled send did not end at its deadline" : *failed;
        break;
      }
    }
    watchdog.cancel();
    (*c)->drop();
  });
  return out;
}

TEST(SendDeadline, ABatchTheServiceDoesNotTakeFailsOnceItsAllowanceIsUsed) {
  TestCa ca;
  ServiceOptions tls_options;
  tls_options.tls = true;
  const auto leaf = ca.issue({"localhost"}, {"127.0.0.1"});
  tls_options.cert_pem = leaf.cert_pem;
  tls_options.key_pem = leaf.key_pem;
  // Two binary messages of 8000 bytes: 300 ms of grace + 16000 × 1000 / 16000 ms.
  const std::vector<Frame> batch(2, Frame{Frame::Kind::Binary, std::string(8000, '\x5a')});
  const Nanos grace = 300ms;
  const Nanos allowance = 1300ms;
  for (const bool tls : {false, true}) {
    SessionService service(tls ? tls_options : ServiceOptions{});
    FaultProxy proxy(service.port());
    const Stalled s = send_until_stalled(via(proxy, tls), tls ? trust(ca) : *session_tls_config(), proxy, batch, grace);
    EXPECT_EQ(s.error, "send: not taken in 1 s") << (tls ? "wss" : "ws");
    EXPECT_GT(s.batches, 0) << "batches go out until the buffers are full";
    EXPECT_GE(s.took, allowance) << (tls ? "wss" : "ws");
    EXPECT_LT(s.took, allowance + kLate) << (tls ? "wss" : "ws");
  }
}

// A chunk of five 320-byte test packets: one Ogg page of about 1640 bytes, sent within 1.1 s.
Audio heavy_chunk(std::uint64_t start) {
  Audio a = stamped_chunk(start);
  for (auto& p : a.packets) p.resize(320, 0x33);
  return a;
}

// The Ogg muxer, counting the chunks the session hands it: how far the session has got with what
// the test fed, whatever the machine's speed.
class CountingMuxer final : public Muxer {
 public:
  CountingMuxer(std::unique_ptr<Muxer> inner, std::shared_ptr<std::atomic<std::uint64_t>> taken)
      : inner_(std::move(inner)), taken_(std::move(taken)) {}
  void push_item(const EncodedItem& item, std::vector<Frame>& out) override {
    inner_->push_item(item, out);
    ++*taken_;
  }
  void push_packets(std::uint64_t start_ms, std::span<const std::vector<std::uint8_t>> packets,
                    std::vector<Frame>& out) override {
    inner_->push_packets(start_ms, packets, out);
  }
  void mark_speech(bool start, std::uint64_t at_ms, std::vector<Frame>& out) override {
    inner_->mark_speech(start, at_ms, out);
  }
  void track_speaking(const EncodedItem& item) override { inner_->track_speaking(item); }
  void set_speaking(bool speaking) override { inner_->set_speaking(speaking); }
  std::uint64_t take_packet_count() override { return inner_->take_packet_count(); }

 private:
  std::unique_ptr<Muxer> inner_;
  std::shared_ptr<std::atomic<std::uint64_t>> taken_;
};

TEST(SendDeadline, TheSessionDropsTheStalledConnectionAndResumesOnANewOne) {
  // Outlives the service, whose script may still answer it after a failed check.
  std::promise<std::vector<std::string>> second_texts;
  SessionService service;
  service.add(Script{{}, false, [](Peer& peer) {
                       if (peer.expect_hello()) peer.send_state("source", "s1", 0);
                     }});
  // Every later connection: one attempt may start while the proxy still holds its bytes.
  service.set_fallback(Script{{}, false, [&](Peer& peer) {
                       if (!peer.expect_hello()) return;
                       peer.send_state("source", "s2", 0);
                       // Once the relay passes again it first hands the service the megabytes the
                       // stalled connection had queued, on the thread that reads this one too: on a
                       // loaded machine the resume can come seconds later.
                       const bool resumed = peer.wait_for(
                           [](const auto& log) {
                             return std::any_of(log.begin(), log.end(), [](const Received& r) {
                               return r.kind == Received::Kind::Text &&
                                      r.data.find("\"type\":\"resume\"") != std::string::npos;
                             });
                           },
                           20s);
                       if (!resumed) return;
                       peer.send_text(R"({"type":"ended","reason":"stopped"})");
                       peer.wait_for([](const auto& log) { return !log.empty() && log.back().kind == Received::Kind::Close; });
                       std::vector<std::string> texts;
                       for (const auto& r : peer.log())
                         if (r.kind == Received::Kind::Text) texts.push_back(r.data);
                       second_texts.set_value(std::move(texts));
                     }});
  FaultProxy proxy(service.port());
  TransportConfig config = fast_config(via(proxy, false));
  config.send_grace = 1s;
  config.silence_timeout = 30s;  // only the send deadline may end the stalled connection
  // Time enough to take in, during the wait, all audio queued while the batch was stalled.
  config.backoff_base = 400ms;
  config.backoff_max = 400ms;
  auto taken = std::make_shared<std::atomic<std::uint64_t>>(0);
  Harness h(config, nullptr, fast_tunables(),
            [taken, ogg = ogg_muxer_factory()](const TransportConfig& c, std::uint64_t offset) -> std::unique_ptr<Muxer> {
              return std::make_unique<CountingMuxer>(ogg(c, offset), taken);
            });
  ASSERT_EQ(h.until("status 1"), (V{"status 0", "message state", "status 1"}));

  // The feed keeps the session a few chunks ahead of what it has taken: the buffers fill at the
  // session's own pace however busy the machine is, and the test's thread takes no time from it
  // for chunks it cannot take yet. It ends at the drop, when the session has stopped taking chunks
  // for longer than any deadline (a stalled send that never ends), or when far more went out than
  // the sockets on the way can hold (no send stalled).
  constexpr std::uint64_t kAhead = 20;
  constexpr std::uint64_t kNeverStallsChunks = 40'000;  // about 64 MB of pages
  constexpr auto kStuck = 20s;
  proxy.set_mode(FaultProxy::Mode::BlackHole);
  const auto blackholed = std::chrono::steady_clock::now();
  std::string event;
  std::uint64_t fed = 0, last_taken = 0;
  auto progressed = blackholed;
  while (event.empty()) {
    const std::uint64_t now_taken = taken->load();
    if (now_taken != last_taken) {
      last_taken = now_taken;
      progressed = std::chrono::steady_clock::now();
    }
    if (now_taken >= kNeverStallsChunks || std::chrono::steady_clock::now() - progressed > kStuck) break;
    for (; fed < now_taken + kAhead; ++fed) h.send(Encoded{heavy_chunk(fed * 100)});
    event = h.next(5ms);
  }
  const auto dropped = std::chrono::steady_clock::now();
  proxy.set_mode(FaultProxy::Mode::Pass);
  EXPECT_EQ(event, "drop 2 send: not taken in 1 s") << "chunks fed " << fed << ", taken " << taken->load();
  EXPECT_GE(dropped - blackholed, 1s) << "nothing fails before the grace has passed";
  EXPECT_EQ(h.next(), "status 2");
  const auto after = h.until_finished(30s);
  ASSERT_EQ(after.size(), 6u) << ::testing::PrintToString(after);
  EXPECT_EQ(after[0], "message state");
  // Nothing was acknowledged: the whole retention is replayed and what went before it is lost.
  const std::uint64_t end = fed * 100, kept = std::min<std::uint64_t>(end, config.retention_ms);
  EXPECT_EQ(after[1], "reconnect " + std::to_string(kept) + " " + std::to_string(end - kept));
  EXPECT_EQ(after[2], "status 1");
  EXPECT_EQ(after[3], "message ended");
  EXPECT_TRUE(after[4].starts_with("seconds ")) << after[4];
  // The service's script reads the client's close, and its own writes finish, on the thread that
  // may still be working through the stalled connection's megabytes.
  auto second = second_texts.get_future();
  ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
  const auto texts = second.get();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_TRUE(texts[1].starts_with(R"({"type":"resume","session_id":"s1",)")) << texts[1];
}

}  // namespace
}  // namespace vl::client::test

namespace vl::client::test {
namespace {

// A slow link is no fault: pages queue in the relay and pass at its rate, and the session stays
// live without a drop until the end.
TEST(SendDeadline, ASlowLinkCarriesEverythingInOrderWithoutADrop) {
  constexpr std::uint64_t kChunks = 30;  // about 49 KB of pages: two seconds through the relay
  SessionService service;
  std::promise<std::vector<std::uint64_t>> granules;
  service.set_fallback(Script{{}, false, [&](Peer& peer) {
    if (!peer.expect_hello()) return;
    peer.send_state("source", "s1", 0);
    const bool stopped = peer.wait_for(
        [](const auto& log) {
          return std::any_of(log.begin(), log.end(), [](const Received& r) {
            return r.kind == Received::Kind::Text && r.data == R"({"type":"stop"})";
          });
        },
        10s);
    std::vector<std::uint64_t> seen;  // the granule position after each page
    vl::testing::OggStreamCheck ogg;
    for (const auto& r : peer.log()) {
      if (r.kind != Received::Kind::Binary) continue;
      if (auto broken = ogg.feed(r.data)) ADD_FAILURE() << *broken;
      seen.push_back(ogg.granule());
    }
    granules.set_value(std::move(seen));
    if (stopped) peer.send_text(R"({"type":"ended","reason":"stopped"})");
  }});
  FaultProxy proxy(service.port());
  TransportConfig config = fast_config(via(proxy, false));
  config.silence_timeout = 5s;  // a ping queued behind the pages is answered late
  Harness h(config);
  ASSERT_EQ(h.until("status 1"), (V{"status 0", "message state", "status 1"}));
  proxy.throttle(24'000);
  for (std::uint64_t i = 0; i < kChunks; ++i) h.send(Encoded{heavy_chunk(i * 100)});
  h.send(EndOfAudio{});
  const auto after = h.until_finished(15s);
  for (const auto& e : after) EXPECT_FALSE(e.starts_with("drop")) << e;
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(), "status 3");
  auto seen = granules.get_future();
  ASSERT_EQ(seen.wait_for(5s), std::future_status::ready);
  const auto g = seen.get();
  ASSERT_EQ(g.size(), kChunks + 2) << "the two header pages, then one page a chunk";
  for (std::uint64_t i = 0; i < kChunks; ++i) EXPECT_EQ(g[i + 2], (i + 1) * 4800) << "page " << i;
}

}  // namespace
}  // namespace vl::client::test
