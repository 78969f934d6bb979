// Seeded chaos over ws and wss. Audio stamped per packet, speech marks and client messages stream
// while the service, and a TCP fault proxy in front of it, drop the connection at random points:
// before "state", inside the opening batch, mid-frame, by 1012 and other closes, by a reset, by
// silence, and by outages longer than the resend buffer's retention. Afterwards the service's
// record of every connection is held against what was fed in and against the client's events.
//
// The producer never runs more than kLead of audio ahead of what the service has received (except
// during a deliberate long outage), so every connection carries a bounded replay and the run
// cannot snowball into ever longer opening batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "harness.hpp"
#include "vl/testing/handles.hpp"
#include "vl/testing/ogg_check.hpp"

namespace vl::client::test {
namespace {

using vl::testing::FaultProxy;
using vl::testing::Peer;
using vl::testing::Received;
using vl::testing::Script;
using vl::testing::SessionService;

constexpr std::uint64_t kOffset = 5000;     // the service's timeline offset
constexpr std::uint64_t kRetention = 2000;  // audio the client keeps for a replay
constexpr std::uint64_t kLead = 800;        // audio the producer may feed beyond what the service received
constexpr std::uint64_t kOutage = kRetention + kLead + 500;  // audio fed during a long outage
// The client says hello as soon as its upgrade is through, or ends the connection once its answer
// deadline has passed. A loaded machine can hold the service's reading (or the client) for
// seconds, so a connection still open without a hello is wrong only well after that deadline.
constexpr auto kAnswerTimeout = 5s;
constexpr auto kHelloWait = kAnswerTimeout + 10s;

// The unsigned number after "key": in a compact JSON text; none when the key is absent.
std::optional<std::uint64_t> number(const std::string& text, const std::string& key) {
  const auto at = text.find("\"" + key + "\":");
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(text.substr(at + key.size() + 3));
}

bool is_type(const std::string& text, std::string_view type) {
  return text.starts_with("{\"type\":\"" + std::string(type) + "\"");
}

enum class Fault : std::uint8_t { BeforeState, OpeningBatch, Live, Silence, LongOutage, None };
enum class Cut : std::uint8_t { Reset, EndTcp, Restart, Goodbye, MidFrame };

const char* name(Fault f) {
  constexpr const char* names[] = {"before state", "opening batch", "live", "silence", "long outage", "none"};
  return names[static_cast<int>(f)];
}
const char* name(Cut c) {
  constexpr const char* names[] = {"reset", "end of TCP", "close 1012", "close", "mid-frame cut"};
  return names[static_cast<int>(c)];
}

// What the service does with one connection, drawn from the seed and the connection's index.
struct Plan {
  Fault fault = Fault::None;
  Cut cut = Cut::Reset;
  std::size_t after = 0;       // live binary frames before the cut (or a share of the replay)
  std::size_t cut_bytes = 0;   // for a mid-frame cut: client bytes the proxy still passes
  std::uint32_t ack_seed = 0;  // which binary frames are acknowledged
};

Plan draw_plan(std::uint32_t seed, std::size_t index) {
  std::mt19937 rng(seed * 1000003u + static_cast<std::uint32_t>(index));
  Plan p;
  const std::uint32_t roll = rng() % 100;
  p.fault = roll < 14 ? Fault::BeforeState
            : roll < 34 ? Fault::OpeningBatch
            : roll < 90 ? Fault::Live
            : Fault::Silence;
  p.cut = static_cast<Cut>(rng() % 5);
  p.after = 1 + rng() % 12;
  p.cut_bytes = 1 + rng() % 700;
  p.ack_seed = static_cast<std::uint32_t>(rng());
  return p;
}

struct ResumeSeen {
  std::uint64_t last_ack = 0, from = 0, to = 0;  // on the audio timeline (offset taken off)
};

// What the service received on one connection, in arrival order.
struct Connection {
  Fault fault = Fault::None;
  Cut cut = Cut::Reset;
  bool cut_in_batch = false;  // the cut was placed inside the opening batch's replay
  bool state_sent = false;
  std::uint64_t acked_before = 0;  // the highest ack the service had sent before this "state"
  std::optional<ResumeSeen> resume;
  std::vector<std::uint64_t> stamps;
  std::vector<bool> speaking;  // per stamp: the speaking state the vad messages before it gave
  std::optional<std::uint64_t> first_vad;
  std::vector<std::uint64_t> feedback, dismissed;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> speech;  // self_speech as received
  std::vector<std::string> errors;
};

// Everything the service's scripts, the producer and the event pump share.
struct World {
  std::mutex mu;
  std::condition_variable cv;
  std::uint32_t seed = 0;
  std::size_t cycles = 0;
  FaultProxy* proxy = nullptr;  // cleared before the proxy goes away

  std::size_t started = 0;       // scripts started (connections that reached the service)
  std::size_t done = 0;          // scripts finished
  std::vector<Connection> connections;
  std::vector<std::size_t> fds;  // open descriptors at each script's start
  std::size_t stalls = 0;        // connections that saw no audio for long and were cut anyway

  std::uint64_t fed_ms = 0;        // end of the newest chunk fed
  std::uint64_t held_ms = 0;       // end of the newest packet the service received
  std::uint64_t max_ack = 0;       // the highest ack sent, on the audio timeline
  std::uint64_t free_until = 0;    // a long outage lets the producer run to here
  int outage = 0;                  // 1: refusing until the audio is fed; 2: one refusal more

  std::vector<std::string> events;  // the client's events, as the pump read them
  double seconds = -1;
};

// One connection's items, checked and recorded as they arrive.
class Reading {
 public:
  Reading(World& w, Connection& c) : w_(w), c_(c) {}

  void take(const Received& r) {
    if (r.kind == Received::Kind::Text) {
      text(r.data);
    } else if (r.kind == Received::Kind::Binary) {
      binary(r.data);
    } else if (r.kind == Received::Kind::Close || r.kind == Received::Kind::End) {
      ended_ = true;
    }
  }
  bool ended() const { return ended_; }
  std::size_t binaries() const { return binaries_; }
  bool stopped() const { return stopped_; }
  // The replay's binary frames (one per 100 ms of audio), known once the resume arrived.
  std::size_t replay_frames() const {
    if (!c_.resume) return 0;
    const std::uint64_t first = std::max(c_.resume->last_ack, c_.resume->from);
    if (c_.resume->to <= first) return 0;
    return static_cast<std::size_t>((c_.resume->to + 99) / 100 - first / 100);
  }

 private:
  void text(const std::string& t) {
    if (is_type(t, "hello")) return;
    if (is_type(t, "resume")) {
      if (texts_ != 0 || binaries_ != 0) c_.errors.push_back("resume is not the opening batch's first frame");
      c_.resume = ResumeSeen{*number(t, "last_ack_ms") - kOffset, *number(t, "buffer_from_ms") - kOffset,
                             *number(t, "buffer_to_ms") - kOffset};
    } else if (is_type(t, "vad")) {
      speaking_ = t.find("\"speaking\":true") != std::string::npos;
      if (c_.stamps.empty() && !c_.first_vad) c_.first_vad = *number(t, "at_ms") - kOffset;
    } else if (is_type(t, "card_feedback")) {
      c_.feedback.push_back(*number(t, "at_ms"));
    } else if (is_type(t, "card_dismissed")) {
      c_.dismissed.push_back(*number(t, "at_ms"));
    } else if (is_type(t, "self_speech")) {
      c_.speech.emplace_back(*number(t, "from_ms"), *number(t, "to_ms"));
    } else if (is_type(t, "stop")) {
      stopped_ = true;
    } else {
      c_.errors.push_back("unexpected text " + t);
    }
    ++texts_;
  }

  void binary(const std::string& b) {
    ++binaries_;
    if (broken_) return;
    if (auto error = ogg_.feed(b)) {
      c_.errors.push_back(*error);
      broken_ = true;
      return;
    }
    const auto& all = ogg_.stamps();
    for (std::size_t i = c_.stamps.size(); i < all.size(); ++i) {
      c_.stamps.push_back(all[i]);
      c_.speaking.push_back(speaking_);
    }
    if (!c_.stamps.empty()) {
      std::lock_guard g(w_.mu);
      w_.held_ms = std::max(w_.held_ms, c_.stamps.back() + 20);
      w_.cv.notify_all();
    }
  }

  World& w_;
  Connection& c_;
  vl::testing::OggStreamCheck ogg_;
  std::size_t binaries_ = 0, texts_ = 0;
  bool speaking_ = false, stopped_ = false, broken_ = false, ended_ = false;
};

void cut(Peer& peer, World& w, Cut how, std::size_t bytes) {
  switch (how) {
    case Cut::Reset: peer.reset(); break;
    case Cut::EndTcp: peer.end_tcp(); break;
    case Cut::Restart: peer.close(1012, "restart"); break;
    case Cut::Goodbye: peer.close(1000, "bye"); break;
    case Cut::MidFrame: {
      std::lock_guard g(w.mu);
      if (w.proxy) w.proxy->cut_after(peer.remote_port(), bytes);
      break;
    }
  }
}

// The service's side of one connection.
void serve(Peer& peer, World& w) {
  std::size_t index = 0;
  Plan plan;
  {
    std::unique_lock lock(w.mu);
    index = w.started++;
    w.cv.notify_all();
    // The descriptor count is taken once the previous connection has been wound up on both sides.
    if (w.cv.wait_for(lock, 3s, [&] { return w.done >= index; })) w.fds.push_back(vl::testing::open_handles());
    if (index < w.cycles) plan = draw_plan(w.seed, index);
    if (w.outage != 0) {
      plan.fault = Fault::LongOutage;
      if (w.outage == 1 && w.fed_ms >= w.free_until) w.outage = 2;
      else if (w.outage == 2) w.outage = 0;
    } else if (index == w.cycles / 3 || index == 2 * w.cycles / 3) {
      // An outage longer than the retention: refuse until that much audio has been handed over
      // while the client waits between attempts (where it trims its buffer).
      plan.fault = Fault::LongOutage;
      w.free_until = w.fed_ms + kOutage;
      w.outage = 1;
    }
  }
  Connection c;
  c.fault = plan.fault;
  c.cut = plan.cut;
  Reading reading(w, c);
  std::mt19937 acks(plan.ack_seed);

  // Runs the connection up to its fault.
  auto active = [&] {
    if (!peer.expect_hello(kHelloWait)) {
      if (!peer.ended()) c.errors.push_back("no hello");
      return;
    }
    if (plan.fault == Fault::LongOutage) {
      peer.close(1008, "hello first");
      return;
    }
    if (plan.fault == Fault::BeforeState) {
      switch (plan.cut) {
        case Cut::Restart: peer.close(1012, "restart"); break;
        case Cut::Goodbye: peer.close(1008, "hello first"); break;
        case Cut::EndTcp: peer.end_tcp(); break;
        default: peer.reset(); break;
      }
      return;
    }
    {
      std::lock_guard g(w.mu);
      c.acked_before = w.max_ack;
    }
    c.state_sent = true;
    peer.send_state("source", "s" + std::to_string(index), kOffset);
    std::optional<std::size_t> cut_at;  // binary frames after which the cut comes
    auto quiet_since = std::chrono::steady_clock::now();
    for (;;) {
      if (auto item = peer.next(200ms)) {
        reading.take(*item);
        if (item->kind == Received::Kind::Close || item->kind == Received::Kind::End) return;
        if (item->kind != Received::Kind::Ping) quiet_since = std::chrono::steady_clock::now();
        if (plan.fault == Fault::None && reading.stopped()) {
          peer.send_text(R"({"type":"ended","reason":"stopped"})");
          return;
        }
        if (item->kind == Received::Kind::Binary && !c.stamps.empty() && acks() % 2 == 0) {
          const std::uint64_t held = c.stamps.back() + 20;
          peer.send_text(R"({"type":"ack","at_ms":)" + std::to_string(kOffset + held) + "}");
          std::lock_guard g(w.mu);
          w.max_ack = std::max(w.max_ack, held);
        }
        if (!cut_at && item->kind == Received::Kind::Text && c.resume && plan.fault == Fault::OpeningBatch &&
            reading.replay_frames() > 0) {
          cut_at = plan.after % reading.replay_frames();
          c.cut_in_batch = true;
        }
        if (!cut_at && item->kind == Received::Kind::Binary && plan.fault != Fault::None) {
          cut_at = reading.replay_frames() + plan.after;  // a live cut, also when a batch had nothing to replay
        }
      }
      if (!cut_at && plan.fault != Fault::None && std::chrono::steady_clock::now() - quiet_since >= 5s) {
        // No audio for long (a stalled producer would be a fault of its own): cut anyway.
        std::lock_guard g(w.mu);
        ++w.stalls;
        cut_at = reading.binaries();
      }
      if (!cut_at || reading.binaries() < *cut_at) continue;
      if (plan.fault != Fault::Silence) {
        cut(peer, w, plan.cut, plan.cut_bytes);
        return;
      }
      // The service goes silent: the proxy swallows everything, pongs included, and the client's
      // watchdog has to drop the connection. Its drop is the first after this connection's own
      // "state": the event pump may not have read the previous connection's drop yet. Only this
      // connection goes silent: when the service was held long enough for the client to drop it
      // already, the client is on its next one.
      std::unique_lock lock(w.mu);
      if (w.proxy) w.proxy->silence(peer.remote_port());
      const std::string own_state = "message state s" + std::to_string(index);
      auto own_drop = [&] {
        auto from = std::find(w.events.begin(), w.events.end(), own_state);
        if (from == w.events.end()) return w.events.end();
        return std::find_if(from, w.events.end(), [](const std::string& e) { return e.starts_with("drop 2 "); });
      };
      if (!w.cv.wait_for(lock, 5s, [&] { return own_drop() != w.events.end(); })) {
        c.errors.push_back("a silent service was not dropped");
      } else if (const auto drop = own_drop(); *drop != "drop 2 nothing from the service for 0 s") {
        c.errors.push_back("a silent service was dropped by " + *drop);
      }
      return;
    }
  };
  active();

  // Everything the connection took, also what arrived after the cut and before its end (the
  // producer goes on meanwhile, so a cut that waits for more bytes gets them). A connection that
  // ended before its hello had its end read by the wait for the hello.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!reading.ended()) {
    const bool over = peer.ended();  // then the log holds all the connection took
    if (auto item = peer.next(100ms)) {
      reading.take(*item);
    } else if (over) {
      break;
    } else if (std::chrono::steady_clock::now() >= until) {
      // Whether the client saw its end tells which side held the connection open.
      std::lock_guard g(w.mu);
      const auto own = std::find(w.events.begin(), w.events.end(), "message state s" + std::to_string(index));
      const auto drop = std::find_if(own, w.events.end(), [](const std::string& e) { return e.starts_with("drop "); });
      c.errors.push_back("the connection did not end; the client " +
                         (drop == w.events.end() ? std::string("reported no drop") : "reported " + *drop));
      break;
    }
  }
  peer.end_tcp();  // the service's socket goes now, not when the service does

  std::lock_guard g(w.mu);
  if (w.connections.size() <= index) w.connections.resize(index + 1);
  w.connections[index] = std::move(c);
  ++w.done;
  w.cv.notify_all();
}

struct Fed {
  std::uint64_t chunks = 0;
  std::vector<std::pair<std::uint64_t, bool>> marks;  // at, start
  std::vector<std::uint64_t> feedback, dismissed;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> speech;

  bool speaking_at(std::uint64_t stamp) const {
    bool speaking = false;
    for (const auto& [at, start] : marks) {
      if (at > stamp) break;
      speaking = start;
    }
    return speaking;
  }
};

std::string event_text(const SessionEvent& e) {
  if (const auto* m = std::get_if<Message>(&e)) {
    if (const auto* state = std::get_if<protocol::State>(&m->message)) return "message state " + state->session_id;
  }
  return describe(e);
}

// Feeds audio, marks and messages until `cycles` connections have been faulted, then ends the
// audio; meanwhile a second thread reads the client's events.
Fed produce(World& w, Harness& h) {
  std::thread pump([&] {
    for (;;) {
      auto e = h.next_event(200ms);
      if (!e) {
        if (h.events_ended()) break;
        continue;
      }
      std::lock_guard g(w.mu);
      if (const auto* t = std::get_if<TelemetryEvent>(&*e)) {
        if (const auto* s = std::get_if<AudioSecondsSent>(&t->telemetry)) w.seconds = s->seconds;
      }
      w.events.push_back(event_text(*e));
      w.cv.notify_all();
      if (w.events.back() == "status 3") break;
    }
  });

  Fed fed;
  bool speaking = false;
  std::uint64_t message = 0;
  for (;;) {
    {
      std::unique_lock lock(w.mu);
      const bool more = w.cv.wait_for(lock, 30s, [&] {
        return w.started > w.cycles || w.fed_ms < w.held_ms + kLead || w.fed_ms < w.free_until;
      });
      if (!more) {
        ADD_FAILURE() << "the producer stalled at " << w.fed_ms << " ms, service at " << w.held_ms;
        break;
      }
      if (w.started > w.cycles) break;
    }
    const std::uint64_t k = fed.chunks;
    if (k % 7 == 3) {
      speaking = !speaking;
      fed.marks.emplace_back(k * 100, speaking);
      h.send(speaking ? Encoded{SpeechStart{k * 100}} : Encoded{SpeechEnd{k * 100}});
    }
    h.send(Encoded{stamped_chunk(k * 100)});
    if (k % 8 == 5) {
      switch (message % 3) {
        case 0:
          fed.feedback.push_back(message);
          h.send(Send{protocol::CardFeedback{message, true}});
          break;
        case 1:
          fed.speech.emplace_back(message * 1000, message * 1000 + 500);
          h.send(Send{protocol::SelfSpeech{message * 1000, message * 1000 + 500}});
          break;
        default:
          fed.dismissed.push_back(message);
          h.send(Send{protocol::CardDismissed{message, protocol::CardTrigger::name}});
          break;
      }
      ++message;
    }
    ++fed.chunks;
    std::lock_guard g(w.mu);
    w.fed_ms = fed.chunks * 100;
  }
  h.send(EndOfAudio{});
  pump.join();
  return fed;
}

// [from, to) spans of audio, merged where they meet or overlap.
class Spans {
 public:
  void add(std::uint64_t from, std::uint64_t to) {
    if (from < to) raw_.emplace_back(from, to);
  }
  void merge() {
    std::sort(raw_.begin(), raw_.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& s : raw_) {
      if (!out.empty() && s.first <= out.back().second) {
        out.back().second = std::max(out.back().second, s.second);
      } else {
        out.push_back(s);
      }
    }
    raw_ = std::move(out);
  }
  bool covers(std::uint64_t stamp) const {
    return std::any_of(raw_.begin(), raw_.end(), [&](const auto& s) { return stamp >= s.first && stamp < s.second; });
  }
  std::uint64_t packets() const {
    std::uint64_t n = 0;
    for (const auto& [from, to] : raw_) n += (to - from) / 20;
    return n;
  }

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> raw_;
};

void check_audio(const World& w, const Fed& fed) {
  Spans lost;
  std::set<std::uint64_t> received;
  std::size_t lossy = 0, in_batch = 0;
  for (std::size_t i = 0; i < w.connections.size(); ++i) {
    const Connection& c = w.connections[i];
    const std::string at = "connection " + std::to_string(i) + " (" + name(c.fault) + ", " + name(c.cut) + "): ";
    for (const auto& e : c.errors) ADD_FAILURE() << at << e;
    if (c.cut_in_batch) ++in_batch;
    if (const auto& r = c.resume) {
      EXPECT_LE(r->from, r->to) << at;
      EXPECT_LE(r->last_ack, c.acked_before) << at << "the client holds an acknowledgement never sent";
      EXPECT_EQ(r->from, r->to >= kRetention ? r->to - kRetention : 0)
          << at << "the buffer keeps exactly the retention window";
      if (r->from > r->last_ack) {
        ++lossy;
        lost.add(r->last_ack, r->from);
      }
    }
    if (c.stamps.empty()) continue;
    // The replay starts exactly at the client's acknowledged point (or the oldest audio it still
    // holds): nothing acknowledged comes again, nothing held is skipped.
    const std::uint64_t expected = c.resume ? std::max(c.resume->last_ack, c.resume->from) : 0;
    EXPECT_EQ(c.stamps.front(), expected) << at << "first packet";
    for (std::size_t k = 1; k < c.stamps.size(); ++k) {
      if (c.stamps[k] != c.stamps[k - 1] + 20) {
        ADD_FAILURE() << at << "packet " << c.stamps[k] << " after " << c.stamps[k - 1];
        break;
      }
    }
    EXPECT_EQ(c.first_vad, std::optional<std::uint64_t>(c.stamps.front())) << at << "the first vad opens the audio";
    for (std::size_t k = 0; k < c.stamps.size(); ++k) {
      if (c.speaking[k] != fed.speaking_at(c.stamps[k])) {
        ADD_FAILURE() << at << "speaking state wrong at " << c.stamps[k];
        break;
      }
    }
    received.insert(c.stamps.begin(), c.stamps.end());
  }
  lost.merge();
  // Every packet within the retention window reached the service; what is missing was reported.
  std::uint64_t missing = 0;
  for (std::uint64_t s = 0; s < fed.chunks * 100; s += 20) {
    if (received.count(s) != 0) continue;
    ++missing;
    if (!lost.covers(s)) {
      ADD_FAILURE() << "packet " << s << " never arrived and no loss covers it";
      break;
    }
  }
  EXPECT_GE(lossy, 1u) << "an outage longer than the retention loses audio";
  EXPECT_GE(in_batch, 1u) << "some cuts fell inside an opening batch";
  EXPECT_LE(missing, lost.packets());
  EXPECT_TRUE(received.empty() || *received.rbegin() == fed.chunks * 100 - 20) << "the last packet arrived";

  // Seconds sent count each packet once; only audio lost from the buffer may never have gone out.
  ASSERT_GE(w.seconds, 0.0);
  const auto packets = static_cast<std::uint64_t>(std::llround(w.seconds * 50));
  EXPECT_LE(packets, fed.chunks * 5) << "replays counted again";
  EXPECT_GE(packets, fed.chunks * 5 - lost.packets());
}

bool strictly_increasing(const std::vector<std::uint64_t>& ids) {
  return std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end();
}

void check_messages(const World& w, const Fed& fed) {
  std::multiset<std::uint64_t> feedback, dismissed;
  std::set<std::pair<std::uint64_t, std::uint64_t>> speech;
  for (std::size_t i = 0; i < w.connections.size(); ++i) {
    const Connection& c = w.connections[i];
    std::vector<std::uint64_t> speech_from;
    for (const auto& [from, to] : c.speech) {
      EXPECT_GE(from, kOffset) << "self_speech without the offset";
      speech.emplace(from - kOffset, to - kOffset);
      speech_from.push_back(from);
    }
    // Redelivered messages come first, in their order, then the new ones.
    EXPECT_TRUE(strictly_increasing(c.feedback) && strictly_increasing(c.dismissed) && strictly_increasing(speech_from))
        << "connection " << i << " keeps the order of its messages";
    feedback.insert(c.feedback.begin(), c.feedback.end());
    dismissed.insert(c.dismissed.begin(), c.dismissed.end());
  }
  // Every message arrives at least once (card_dismissed is never sent again, so it may be lost
  // with a connection, but it never arrives twice).
  for (std::uint64_t id : fed.feedback) EXPECT_GT(feedback.count(id), 0u) << "card_feedback " << id << " lost";
  for (const auto& span : fed.speech) EXPECT_EQ(speech.count(span), 1u) << "self_speech " << span.first << " lost or shifted";
  EXPECT_EQ(speech.size(), fed.speech.size()) << "self_speech carries the offset exactly once";
  for (std::uint64_t id : dismissed) EXPECT_EQ(dismissed.count(id), 1u) << "card_dismissed " << id << " twice";
  EXPECT_GT(dismissed.size(), 0u);
}

void check_events(const World& w) {
  const auto& ev = w.events;
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev.front(), "status 0");
  EXPECT_EQ(ev.back(), "status 3");
  EXPECT_TRUE(ev[ev.size() - 2].starts_with("seconds ")) << ev[ev.size() - 2];
  std::string last_status;
  std::size_t next_state = 0;
  for (std::size_t i = 0; i < ev.size(); ++i) {
    const std::string& e = ev[i];
    if (e.starts_with("status ")) {
      EXPECT_NE(e, last_status) << "a status repeats at event " << i;
      if (e == "status 3") {
        EXPECT_EQ(i, ev.size() - 1) << "Finished comes once, last";
      }
      if (e == "status 2") {
        EXPECT_TRUE(i > 0 && ev[i - 1].starts_with("drop 2 ")) << ev[i - 1];
      }
      last_status = e;
    }
    EXPECT_FALSE(e.starts_with("drop 0") || e.starts_with("drop 1") || e.starts_with("invalid")) << e;
    if (!e.starts_with("message state ")) continue;
    // The connection whose "state" this is, and what its opening batch carried.
    const std::size_t index = std::stoul(e.substr(15));
    ASSERT_LT(index, w.connections.size());
    EXPECT_GE(index, next_state) << "connections in order";
    next_state = index + 1;
    const Connection& c = w.connections[index];
    EXPECT_TRUE(c.state_sent) << "connection " << index;
    ASSERT_LT(i + 1, ev.size());
    const std::string& after = ev[i + 1];
    if (c.resume) {
      const auto& r = *c.resume;
      const std::uint64_t first = std::max(r.last_ack, r.from);
      const std::string reconnect = "reconnect " + std::to_string(r.to > first ? r.to - first : 0) + " " +
                                    std::to_string(r.from > r.last_ack ? r.from - r.last_ack : 0);
      if (after.starts_with("reconnect ")) {
        EXPECT_EQ(after, reconnect) << "connection " << index;
        ASSERT_LT(i + 2, ev.size());
        EXPECT_EQ(ev[i + 2], "status 1");
      } else {
        EXPECT_TRUE(after.starts_with("drop 2 send: ")) << "connection " << index << ": " << after;
      }
    } else if (!c.stamps.empty()) {
      // (A connection that took no audio may have ended before the resume reached the service.)
      EXPECT_TRUE(after == "status 1" || after.starts_with("drop 2 send: ")) << "connection " << index << ": " << after;
    }
  }
}

void run_chaos(bool tls, std::size_t cycles, std::uint32_t seed) {
  const std::size_t fds_before = vl::testing::open_handles();
  {
    World w;
    w.seed = seed;
    w.cycles = cycles;
    vl::testing::TestCa ca;
    vl::testing::ServiceOptions options;
    if (tls) {
      auto leaf = ca.issue({"localhost"}, {"127.0.0.1"});
      options.tls = true;
      options.cert_pem = leaf.cert_pem;
      options.key_pem = leaf.key_pem;
    }
    SessionService service(options);
    service.set_fallback(Script{{}, false, [&w](Peer& peer) { serve(peer, w); }});
    FaultProxy proxy(service.port());
    {
      std::lock_guard g(w.mu);
      w.proxy = &proxy;
    }
    struct Unhook {
      World& w;
      ~Unhook() {
        std::lock_guard g(w.mu);
        w.proxy = nullptr;
      }
    } unhook{w};

    TransportConfig config =
        fast_config(std::string(tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(proxy.port()) + "/live?session=s1");
    config.backoff_base = 1ms;
    config.backoff_max = 2ms;
    config.connect_timeout = 5s;
    config.answer_timeout = kAnswerTimeout;
    config.ping_after = 50ms;
    config.silence_timeout = 200ms;
    config.send_grace = 1s;
    config.retention_ms = kRetention;
    SessionTunables tunables = fast_tunables();
    tunables.stop_after = 20s;
    Fed fed;
    {
      Harness h(config, tls ? trust(ca) : nullptr, tunables);
      fed = produce(w, h);
    }
    ASSERT_TRUE(service.wait_connections(service.connections(), 10s))
        << "the service saw " << service.connections() << " connections and " << w.done << " ends";

    std::lock_guard g(w.mu);
    EXPECT_GT(w.connections.size(), cycles);
    EXPECT_LE(w.stalls, 2u) << "connections that had to be cut without audio flowing";
    std::map<Fault, std::size_t> faults;
    std::map<Cut, std::size_t> cuts;
    for (const auto& c : w.connections) {
      ++faults[c.fault];
      if (c.fault == Fault::OpeningBatch || c.fault == Fault::Live) ++cuts[c.cut];
    }
    for (Fault f : {Fault::BeforeState, Fault::OpeningBatch, Fault::Live, Fault::Silence, Fault::LongOutage}) {
      EXPECT_GT(faults[f], 0u) << name(f) << " never happened";
    }
    for (Cut k : {Cut::Reset, Cut::EndTcp, Cut::Restart, Cut::Goodbye, Cut::MidFrame}) {
      EXPECT_GT(cuts[k], 0u) << name(k) << " never happened";
    }
    check_audio(w, fed);
    check_messages(w, fed);
    check_events(w);

    // No descriptor piles up over the cycles: each connection's sockets are gone by the next one.
    ASSERT_GT(w.fds.size(), 20u);
    const auto [low, high] = std::minmax_element(w.fds.begin() + 10, w.fds.end());
    EXPECT_LE(*high - *low, 4u) << "open descriptors from " << *low << " to " << *high;
  }
  EXPECT_EQ(vl::testing::open_handles(), fds_before) << "no descriptor outlives the session";
}

TEST(Chaos, PlainWebSocket) { run_chaos(false, 200, 7); }
TEST(Chaos, Tls) { run_chaos(true, 200, 11); }

}  // namespace
}  // namespace vl::client::test
