/*
 * Exercises the capture supervisor at two levels. The Supervise tests call supervise() on the test
 * thread with a scripted port whose clock jumps from one moment to the next, and compare the whole
 * log, so an extra or missing entry fails just as a wrong time does. The Threaded tests start the
 * real thread over a fake device layer: device changes go in through the layer, events come back
 * over a channel, and the journal tells when builds took place. Those tests move the manual clock
 * themselves, and must see the supervisor waiting first, or its deadline would be counted from the
 * later time.
 */
#include "vl/capture/supervisor.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "tone.hpp"
#include "vl/capture/fake/fake_layer.hpp"
#include "vl/support/system.hpp"
#include "vl/support/thread.hpp"

namespace vl::capture {
namespace {

using namespace std::chrono_literals;
using fake::DeviceDescription;
using fake::FakeDeviceLayer;
using fake::JournalEntry;
using std::chrono::milliseconds;

// ---- The loop alone, on a scripted port in virtual time ----

// Control messages arrive at scripted moments; opens succeed or fail as scripted and may take
// time. Everything the loop does is written to `log` with the moment, in ms from the start.
class ScriptPort final : public SupervisorPort {
 public:
  // Messages under one moment are handed out one per call, in vector order. A vector must not be
  // empty, because take_due() reads its front without checking.
  std::map<long, std::vector<Wake>> arrivals;            // ms -> messages arriving then
  std::deque<std::expected<std::string, CaptureError>> opens;  // later opens fail "no default input"
  milliseconds open_cost{0};
  std::vector<std::string> log;

  Instant now() const override { return now_; }

  // The log gets the moment the attempt starts, and the cost is added before the outcome is looked
  // up, so a failed open takes as long as a successful one.
  std::expected<std::string, CaptureError> open() override {
    log.push_back("open " + std::to_string(ms()));
    now_ += open_cost;
    if (opens.empty()) return std::unexpected(CaptureError::no_device("no default input"));
    auto result = std::move(opens.front());
    opens.pop_front();
    return result;
  }
  // The port holds no stream, so dropping one leaves no log line and takes no virtual time.
  void drop_stream() override {}

  // Never blocks: it moves now_ to whatever would have ended the wait. A message already due comes
  // first, even if the deadline has passed as well.
  Wake wait(std::optional<Instant> deadline) override {
    if (auto w = take_due(); w != Wake::Empty) return w;
    auto next = arrivals.begin();
    // The comparison includes equality, so a message arriving exactly at the deadline is returned
    // instead of Timeout.
    if (next != arrivals.end() && (!deadline || at(next->first) <= *deadline)) {
      now_ = at(next->first);
      // Cannot be Empty: now_ has just been set to this entry's own moment.
      return take_due();
    }
    if (!deadline) return Wake::Closed;  // the script has ended: like a dropped handle
    now_ = *deadline;
    return Wake::Timeout;
  }
  // Unlike wait(), this leaves now_ alone, so draining the queue costs no virtual time.
  Wake poll() override {
    Wake w = take_due();
    return w;
  }
  void ready(std::expected<void, CaptureError> result) override {
    log.push_back(result ? "ready" : "ready " + result.error().text());
  }
  void deliver(CaptureEvent event) override {
    // The branches are constexpr so that e.device and e.message are compiled only for the event
    // types named beside them.
    std::string line = std::visit(
        [](const auto& e) -> std::string {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, Started>) return "Started " + e.device;
          if constexpr (std::is_same_v<E, Reopened>) return "Reopened " + e.device;
          if constexpr (std::is_same_v<E, Failed>) return "Failed " + e.message;
          if constexpr (std::is_same_v<E, Stopped>) return "Stopped";
          return "Samples";
        },
        event);
    // The moment is the one after any open cost: with a cost of 40 ms, an open logged at 0 is
    // followed by Started at 40.
    log.push_back(line + " @" + std::to_string(ms()));
  }

 private:
  Instant at(long ms_from_start) const { return start_ + milliseconds(ms_from_start); }
  long ms() const { return static_cast<long>(std::chrono::duration_cast<milliseconds>(now_ - start_).count()); }
  // The first message that has arrived by now, or Empty.
  Wake take_due() {
    auto it = arrivals.begin();
    if (it == arrivals.end() || at(it->first) > now_) return Wake::Empty;
    Wake w = it->second.front();
    it->second.erase(it->second.begin());
    // An emptied entry has to go, since wait() and take_due() both treat the first entry as the
    // next pending message.
    if (it->second.empty()) arrivals.erase(it);
    return w;
  }

  // Both instants start equal, which makes the first logged moment 0.
  Instant start_{};
  Instant now_{};
};

using Log = std::vector<std::string>;
// Expected text of the give-up event without its moment. The tail is the error ScriptPort::open()
// returns once its scripted results are used up.
const std::string kGaveUp = "Failed capture stopped, could not reopen: no device: no default input";

// Nothing is scripted, so the first open fails. The error goes out through ready() alone: no
// Failed, no Stopped and no second attempt.
TEST(Supervise, FirstOpenFailureEndsSilently) {
  ScriptPort port;
  supervise(port, CaptureSource::Mic);
  EXPECT_EQ(port.log, (Log{"open 0", "ready no device: no default input"}));
}

// An idle supervisor waits without a deadline, so the clock jumps straight to 500. A dropped
// handle ends the capture with the same Stopped as an explicit Stop.
TEST(Supervise, StopOrClosedWhileIdleEnds) {
  for (Wake end : {Wake::Stop, Wake::Closed}) {
    ScriptPort port;
    port.opens.push_back("Mic A");
    port.arrivals[500] = {end};
    supervise(port, CaptureSource::Mic);
    EXPECT_EQ(port.log, (Log{"open 0", "ready", "Started Mic A @0", "Stopped @500"}));
  }
}

// Only the first open is scripted to succeed, so each later one fails. Giving up delivers Failed
// and Stopped once, while the loop goes on trying without events. After 99850 the next attempt
// would be due at 129850, so the Stop at 100000 comes first and brings a second Stopped.
TEST(Supervise, LostDeviceRunsTheQuickScheduleThenSilentBackoff) {
  ScriptPort port;
  port.opens.push_back("Mic A");
  port.arrivals[1000] = {Wake::Reopen};
  port.arrivals[100000] = {Wake::Stop};
  supervise(port, CaptureSource::Mic);
  EXPECT_EQ(port.log, (Log{"open 0", "ready", "Started Mic A @0",
                           // quick: at once, then +100, +250, +500, +1000, +2000 ms
                           "open 1000", "open 1100", "open 1350", "open 1850", "open 2850", "open 4850",
                           kGaveUp + " @4850", "Stopped @4850",
                           // silent: 5, 10, 20, 30, 30 s apart
                           "open 9850", "open 19850", "open 39850", "open 69850", "open 99850",
                           "Stopped @100000"}));
}

// Each wait starts when the failed attempt returns: 1000 + 40 + 100 = 1140, then 1140 + 40 + 250 =
// 1430. The last quick attempt starts at 5050 and ends at 5090, which is when the failure is
// reported.
TEST(Supervise, DeadlinesCountFromTheEndOfEachAttempt) {
  ScriptPort port;
  port.open_cost = 40ms;
  port.opens.push_back("Mic A");
  port.arrivals[1000] = {Wake::Reopen};
  port.arrivals[6000] = {Wake::Stop};
  supervise(port, CaptureSource::Mic);
  EXPECT_EQ(port.log, (Log{"open 0", "ready", "Started Mic A @40", "open 1000", "open 1140", "open 1430",
                           "open 1970", "open 3010", "open 5050", kGaveUp + " @5090", "Stopped @5090",
                           "Stopped @6000"}));
}

// The attempt at 1000 fails and the next is due at 1100. The two Reopens at 1050 neither trigger
// an attempt nor restart the 100 ms, which would give 1150, and they are used up: no further open
// follows Mic B.
TEST(Supervise, ReopenDuringAQuickWaitDoesNotShortenIt) {
  ScriptPort port;
  port.opens.push_back("Mic A");
  port.opens.push_back(std::unexpected(CaptureError::no_device("no default input")));
  port.opens.push_back("Mic B");
  port.arrivals[1000] = {Wake::Reopen};
  port.arrivals[1050] = {Wake::Reopen, Wake::Reopen};
  port.arrivals[3000] = {Wake::Stop};
  supervise(port, CaptureSource::Mic);
  EXPECT_EQ(port.log, (Log{"open 0", "ready", "Started Mic A @0", "open 1000", "open 1100", "Reopened Mic B @1100",
                           "Stopped @3000"}));
}

// The next attempt would be due at 1350. The Stop at 1200 interrupts that wait, and no Failed is
// delivered because the quick schedule had not run out.
TEST(Supervise, StopDuringAQuickWaitEndsAtOnce) {
  ScriptPort port;
  port.opens.push_back("Mic A");
  port.arrivals[1000] = {Wake::Reopen};
  port.arrivals[1200] = {Wake::Stop};
  supervise(port, CaptureSource::Mic);
  EXPECT_EQ(port.log, (Log{"open 0", "ready", "Started Mic A @0", "open 1000", "open 1100", "Stopped @1200"}));
}

// The first silent attempt is due at 9850, but the Reopen brings it forward to 6000. Its failure
// is followed by the 10 s wait, not by another 5 s, hence 16000; the one after would be at 36000,
// past the Stop.
TEST(Supervise, ReopenDuringBackoffAttemptsAtOnceAndTheDelayKeepsGrowing) {
  ScriptPort port;
  port.opens.push_back("Mic A");
  port.arrivals[1000] = {Wake::Reopen};
  port.arrivals[6000] = {Wake::Reopen};
  port.arrivals[20000] = {Wake::Stop};
  supervise(port, CaptureSource::Mic);
  EXPECT_EQ(port.log, (Log{"open 0", "ready", "Started Mic A @0", "open 1000", "open 1100", "open 1350", "open 1850",
                           "open 2850", "open 4850", kGaveUp + " @4850", "Stopped @4850", "open 6000", "open 16000",
                           "Stopped @20000"}));
}

TEST(Supervise, QueuedMessagesAreDrainedBeforeAnAttempt) {
  {
    ScriptPort port;  // three Reopens at once: one attempt
    port.opens.push_back("Mic A");
    port.opens.push_back("Mic B");
    // No Stop is scripted. Once the Reopens are used up, the wait without a deadline returns
    // Closed with the clock still at 1000, which explains the final Stopped at that moment.
    port.arrivals[1000] = {Wake::Reopen, Wake::Reopen, Wake::Reopen};
    supervise(port, CaptureSource::Mic);
    EXPECT_EQ(port.log, (Log{"open 0", "ready", "Started Mic A @0", "open 1000", "Reopened Mic B @1000",
                             "Stopped @1000"}));
  }
  {
    ScriptPort port;  // a Stop queued behind them: no attempt at all
    port.opens.push_back("Mic A");
    port.arrivals[1000] = {Wake::Reopen, Wake::Reopen, Wake::Stop};
    supervise(port, CaptureSource::Mic);
    EXPECT_EQ(port.log, (Log{"open 0", "ready", "Started Mic A @0", "Stopped @1000"}));
  }
}

// A successful open resets both schedules. The loss at 20000 is followed by the full quick run up
// to 23850 and a second Failed, and the silent waits start again at 5 s (28850) and 10 s (38850)
// instead of continuing to grow.
TEST(Supervise, ADeviceBackInBackoffRearmsTheQuickSchedule) {
  ScriptPort port;
  port.opens.push_back("Mic A");
  // Six failures use up the quick schedule: the attempt at once and the five timed ones.
  for (int i = 0; i < 6; ++i) port.opens.push_back(std::unexpected(CaptureError::no_device("no default input")));
  port.opens.push_back("Mic B");  // the silent attempt at 9850
  port.arrivals[1000] = {Wake::Reopen};
  port.arrivals[20000] = {Wake::Reopen};  // lost again: six more failures
  port.arrivals[40000] = {Wake::Stop};
  supervise(port, CaptureSource::Mic);
  EXPECT_EQ(port.log, (Log{"open 0", "ready", "Started Mic A @0", "open 1000", "open 1100", "open 1350",
                           "open 1850", "open 2850", "open 4850", kGaveUp + " @4850", "Stopped @4850", "open 9850",
                           "Reopened Mic B @9850", "open 20000", "open 20100", "open 20350", "open 20850",
                           "open 21850", "open 23850", kGaveUp + " @23850", "Stopped @23850", "open 28850",
                           "open 38850", "Stopped @40000"}));
}

// ---- The supervisor thread over the fake device layer, on a manual clock ----

struct Threaded : ::testing::Test {
  // Declared first because the layer is built on it and the options hold its address; members are
  // destroyed in reverse order, so it outlives both.
  ManualClock clock;
  FakeDeviceLayer layer{clock};
  std::pair<Sender<CaptureEvent>, Receiver<CaptureEvent>> events = make_channel<CaptureEvent>();
  SupervisorOptions options{&clock, {}};

  // Gives each test one input and one output, each the default of its kind. The description is
  // reused, so the flow is changed only after the microphone has been added.
  void SetUp() override {
    DeviceDescription desc;
    desc.id = "mic-a";
    desc.name = "Internal Mic";
    layer.add(desc);
    desc.id = "spk";
    desc.name = "Speakers";
    desc.flow = DataFlow::Render;
    layer.add(desc);
    layer.set_default_input("mic-a");
    layer.set_default_output("spk");
  }

  // Each sink holds its own copy of the sender. The fixture keeps the original, so the channel
  // stays open after a supervisor has ended and a later sink can still use it.
  CaptureEventSink sink() {
    return CaptureEventSink([tx = events.first](CaptureEvent e) { tx.send(std::move(e)); });
  }
  // The next event, waiting at most 10 s of real time (a guard against a hang, not a timer).
  CaptureEvent next() {
    // The guard needs the real clock, because the manual one stands still while the test is
    // blocked here.
    auto e = events.second.recv_until(steady_clock().now() + 10s, steady_clock());
    // An exception, since the fatal gtest assertions cannot be used in a function that returns a
    // value.
    if (!e) throw std::runtime_error("no event");
    return std::move(*e);
  }
  // Returns once the supervisor sits in a timed wait.
  void await_timed_wait() {
    while (clock.waiters() == 0) std::this_thread::yield();
  }
  // A frame takes two floats, so 2048 frames are 4096 samples. The sine runs on through both
  // channels without being repeated for each; callers check only that samples arrive and how many,
  // not their pitch.
  void feed_tone(const std::string& id, std::size_t frames) {
    auto samples = testing::tone(440, 48000, frames * 2);
    layer.feed(id, SampleFormat::F32, std::as_bytes(std::span<const float>(samples)));
  }
};

TEST_F(Threaded, StartDeliversSamplesAndStopEndsWithStopped) {
  auto handle = start_mic_capture(layer, {DeviceChoice::Auto{}}, sink(), options);
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(thread_name(handle->thread_id()), "vl-capture-Mic");
  feed_tone("mic-a", 2048);
  // Samples may come before Started: they are delivered on the capture thread.
  bool started = false, samples = false;
  while (!started || !samples) {
    auto e = next();
    // A wrong device name leaves the flag false, so the loop keeps asking until next() throws.
    if (auto* s = std::get_if<Started>(&e)) started = s->device == "Internal Mic";
    if (auto* s = std::get_if<Samples>(&e)) samples = !s->samples.empty() && s->source == CaptureSource::Mic;
  }
  // Called from outside the supervisor's threads, stop() returns only after the supervisor has
  // ended. The stream count and the queued events can therefore be checked at once, without
  // waiting.
  handle->stop();
  EXPECT_EQ(layer.running_streams("mic-a"), 0u);
  std::vector<CaptureEvent> rest;
  while (auto e = events.second.try_recv()) rest.push_back(std::move(*e));
  ASSERT_FALSE(rest.empty());
  EXPECT_TRUE(std::holds_alternative<Stopped>(rest.back()));
  feed_tone("mic-a", 2048);  // nobody listens any more
  EXPECT_FALSE(events.second.try_recv().has_value());
}

TEST_F(Threaded, HandleReleasedOnItsOwnThreadsStopsWithoutWaitingForItself) {
  // The owner lets go of the capture from inside its sink: on the supervisor's thread (at
  // Reopened) or on the stream's capture thread (at Samples); by stop() on the handle, which the
  // owner joins later, or by dropping the handle outright.
  struct Row {
    bool on_capture_thread;
    bool drop;
  };
  for (const Row row : {Row{false, false}, Row{false, true}, Row{true, false}, Row{true, true}}) {
    SCOPED_TRACE(std::string(row.on_capture_thread ? "capture thread, " : "supervisor thread, ") +
                 (row.drop ? "dropped" : "stopped"));
    std::mutex mu;
    std::optional<CaptureHandle> slot;
    auto [tx, rx] = make_channel<CaptureEvent>();
    // The sink refers to mu and slot in this iteration's scope, so the iteration must not end
    // before the supervisor is done with the sink. It also owns the only sender, which makes
    // closure of the channel a sign that the sink was destroyed.
    CaptureEventSink owner([&mu, &slot, row, tx = std::move(tx)](CaptureEvent e) {
      const bool now = row.on_capture_thread ? std::holds_alternative<Samples>(e) : std::holds_alternative<Reopened>(e);
      if (now) {
        std::lock_guard g(mu);
        // After a reset the slot is empty, so the stop() below is skipped and each row tests one
        // way of letting go.
        if (slot && row.drop) slot.reset();
        if (slot) slot->stop();
      }
      // Sent after the handle has been released, so the event that triggered the release still
      // reaches the test, as does the later Stopped.
      tx.send(std::move(e));
    });
    auto handle = start_mic_capture(layer, {DeviceChoice::Auto{}}, std::move(owner), options);
    ASSERT_TRUE(handle.has_value());
    {
      std::lock_guard g(mu);
      // The handle has to be in the slot before anything below triggers an event, or the sink
      // would find nothing to release.
      slot = std::move(*handle);
    }
    if (row.on_capture_thread) {
      feed_tone("mic-a", 2048);
    } else {
      // The device itself stays in the layer, so the attempt at once succeeds and Reopened arrives
      // without the clock being advanced.
      layer.raise("mic-a", {StreamCondition::DeviceNotAvailable, std::nullopt});
    }
    bool stopped = false;
    while (!stopped) {
      auto e = rx.recv_until(steady_clock().now() + 10s, steady_clock());
      ASSERT_TRUE(e.has_value()) << "the supervisor did not stop";
      stopped = std::holds_alternative<Stopped>(*e);
    }
    // Taken only after Stopped has arrived: the stop() below joins while mu is held, and a sink
    // call waiting for mu would keep that join from finishing.
    std::lock_guard g(mu);
    if (slot) {
      slot->stop();  // the owner's join, after the supervisor stopped itself
      EXPECT_FALSE(slot->running());
    } else {
      // Nobody joins a dropped handle's supervisor; it lets go of the sink as it ends.
      while (rx.recv_until(steady_clock().now() + 10s, steady_clock())) {
      }
      // The loop above ends on a timeout as well as on closure; this tells the two apart.
      EXPECT_TRUE(rx.closed());
    }
    EXPECT_EQ(layer.running_streams("mic-a"), 0u);
  }
}

TEST_F(Threaded, FirstOpenFailureReturnsTheErrorAndDeliversNothing) {
  layer.set_default_input(std::nullopt);
  auto handle = start_mic_capture(layer, {DeviceChoice::Default{}}, sink(), options);
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().text(), "no device: no default input");
  // The resolver finds an input device even without a default, so here the failure comes from
  // opening that device for a System capture.
  auto system = start_capture(CaptureSource::System, [this] { return resolve_input_device(layer, {}); }, sink(),
                              options);
  ASSERT_FALSE(system.has_value());
  EXPECT_EQ(system.error().text(), "audio backend: Device does not support output");
  EXPECT_FALSE(events.second.try_recv().has_value());
}

TEST_F(Threaded, LostDeviceReopensOnTheDeviceChosenNow) {
  auto handle = start_mic_capture(layer, DeviceChoice::named("Internal Mic", {DeviceChoice::Default{}}), sink(),
                                  options);
  ASSERT_TRUE(handle.has_value());
  EXPECT_TRUE(std::holds_alternative<Started>(next()));
  const Instant lost_at = clock.now();
  layer.remove("mic-a");  // the attempt at once finds no default input
  // The attempt at once must be over before the new microphone appears, or it could open that one
  // at 0 ms. Advancing before the wait has begun would also put the deadline at 200 ms.
  await_timed_wait();
  DeviceDescription usb;
  usb.id = "mic-b";
  usb.name = "USB Mic";
  layer.add(usb);
  layer.set_default_input("mic-b");
  clock.advance(100ms);
  auto e = next();
  // The preferred name no longer matches a device, so the choice falls back to the default, which
  // is now the new microphone.
  ASSERT_TRUE(std::holds_alternative<Reopened>(e));
  EXPECT_EQ(std::get<Reopened>(e).device, "USB Mic");
  EXPECT_EQ(layer.running_streams("mic-b"), 1u);

  std::vector<std::pair<std::string, long>> builds;
  for (const auto& entry : layer.journal()) {
    if (entry.kind == JournalEntry::Kind::Build) {
      builds.emplace_back(entry.id, std::chrono::duration_cast<milliseconds>(entry.at - lost_at).count());
    }
  }
  // The clock has not moved between the start and the loss, so the first open is at 0. The failed
  // attempt at once is absent because no device was found to build on.
  EXPECT_EQ(builds, (std::vector<std::pair<std::string, long>>{{"mic-a", 0}, {"mic-b", 100}}));
}

TEST_F(Threaded, SlowOpensPushEveryDeadlineBack) {
  // Each build takes 40 ms of virtual time; the quick waits count from the end of the attempt
  // before, and so does the first back-off wait.
  DeviceDescription slow;
  slow.id = "mic-a";
  slow.name = "Internal Mic";
  slow.open_time = 40ms;
  // Adding the same id again gives the fixture's microphone the slow open time.
  layer.add(slow);
  auto handle = start_mic_capture(layer, {DeviceChoice::Default{}}, sink(), options);
  ASSERT_TRUE(handle.has_value());
  EXPECT_TRUE(std::holds_alternative<Started>(next()));

  auto builds = [&] {
    std::size_t n = 0;
    for (const auto& entry : layer.journal()) n += entry.kind == JournalEntry::Kind::Build;
    return n;
  };
  // Seven failures cover the six quick attempts and the first silent one.
  layer.fail_next_builds("mic-a", 7, "Failed to initialize audio client: E_FAIL");
  const Instant lost_at = clock.now();
  layer.raise("mic-a", {StreamCondition::ConfigInvalidated, std::nullopt});
  std::size_t expected = 2;  // the first open, then the attempt at once
  for (Duration wait : {Duration(100ms), Duration(250ms), Duration(500ms), Duration(1s), Duration(2s), Duration(5s)}) {
    while (builds() < expected || clock.waiters() == 0) std::this_thread::yield();
    // One millisecond short of the deadline the supervisor must still be waiting.
    clock.advance(wait - 1ms);
    const auto seen = clock.waits_begun();
    while (clock.waits_begun() == seen) std::this_thread::yield();
    EXPECT_EQ(builds(), expected) << "an attempt before the deadline of a wait of "
                                  << std::chrono::duration_cast<milliseconds>(wait).count() << " ms";
    clock.advance(1ms);
    ++expected;
  }
  while (builds() < expected) std::this_thread::yield();

  std::vector<long> at;
  for (const auto& entry : layer.journal()) {
    // The first open began 40 ms before lost_at, so this leaves it out.
    if (entry.kind == JournalEntry::Kind::Build && entry.at >= lost_at) {
      at.push_back(std::chrono::duration_cast<milliseconds>(entry.at - lost_at).count());
    }
  }
  // Each entry is the one before plus 40 ms for the build plus the wait: 0 + 40 + 100 = 140, 140 +
  // 40 + 250 = 430, and at the end 4050 + 40 + 5000 = 9090.
  EXPECT_EQ(at, (std::vector<long>{0, 140, 430, 970, 2010, 4050, 9090}));
  auto failed = next();
  ASSERT_TRUE(std::holds_alternative<Failed>(failed));
  EXPECT_EQ(std::get<Failed>(failed).message,
            "capture stopped, could not reopen: audio backend: Failed to initialize audio client: E_FAIL");
  EXPECT_TRUE(std::holds_alternative<Stopped>(next()));
  // Failed and Stopped came from the end of the quick schedule, and the silent attempt at 9090
  // added no event, so the next Stopped must be the answer to this call.
  handle->stop();
  EXPECT_TRUE(std::holds_alternative<Stopped>(next()));
}

TEST_F(Threaded, BusyDeviceFailsOnceAndGapChangesNothing) {
  auto handle = start_system_capture(layer, sink(), options);
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(thread_name(handle->thread_id()), "vl-capture-System");
  EXPECT_TRUE(std::holds_alternative<Started>(next()));
  // Raised first so that the next event being Failed shows that the gap delivered nothing.
  layer.raise("spk", {StreamCondition::Gap, std::nullopt});
  layer.raise("spk", {StreamCondition::DeviceBusy, std::nullopt});
  auto e = next();
  ASSERT_TRUE(std::holds_alternative<Failed>(e));
  EXPECT_EQ(std::get<Failed>(e).message, condition_sentence(StreamCondition::DeviceBusy));
  EXPECT_EQ(std::get<Failed>(e).source, CaptureSource::System);
  handle->stop();
  EXPECT_TRUE(std::holds_alternative<Stopped>(next()));
  std::size_t builds = 0;
  for (const auto& entry : layer.journal()) builds += entry.kind == JournalEntry::Kind::Build;
  // A single build means neither condition made the supervisor open the device again.
  EXPECT_EQ(builds, 1u);
}

TEST_F(Threaded, EveryReopenStartsAFreshConverter) {
  // 48 kHz: 1024 frames give one converter call of 258 frames, of which the first 43 are the
  // delay. A re-open must drop the delay again and keep nothing pending from the old stream.
  auto handle = start_mic_capture(layer, {DeviceChoice::Default{}}, sink(), options);
  ASSERT_TRUE(handle.has_value());
  auto first_batch = [&] {
    while (true) {
      auto e = next();
      if (auto* s = std::get_if<Samples>(&e)) return s->samples.size();
    }
  };
  // The first 1000 frames are too few for a converter call; the next 24 complete the 1024, so the
  // batch holds 258 - 43 = 215 samples.
  feed_tone("mic-a", 1000);
  feed_tone("mic-a", 24);
  EXPECT_EQ(first_batch(), 258u - 43u);
  feed_tone("mic-a", 1000);  // left pending when the route changes
  layer.raise("mic-a", {StreamCondition::RouteChanged, std::nullopt});
  // Waits for the new stream, as frames fed earlier could still go to the old one.
  while (!std::holds_alternative<Reopened>(next())) {
  }
  feed_tone("mic-a", 1024);
  EXPECT_EQ(first_batch(), 258u - 43u);
}

TEST_F(Threaded, ThreadCreationFailureIsIo) {
  SupervisorOptions failing = options;
  // Returns an error in place of a thread. Its text must reach the caller unchanged behind the
  // "io: " prefix.
  failing.spawn = [](std::string, std::function<void()>) -> std::expected<std::thread, std::string> {
    return std::unexpected("Resource temporarily unavailable");
  };
  auto handle = start_mic_capture(layer, {DeviceChoice::Auto{}}, sink(), failing);
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().text(), "io: Resource temporarily unavailable");
}

TEST_F(Threaded, ThreadThatEndsWithoutAnsweringIsReported) {
  SupervisorOptions quitting = options;
  quitting.spawn = [](std::string, std::function<void()> body) -> std::expected<std::thread, std::string> {
    // Drops the body, and with it the ready channel, without running it.
    return std::thread([dropped = std::move(body)]() mutable { dropped = nullptr; });
  };
  // The start waits for the supervisor's first answer. With the body destroyed that answer cannot
  // come, so the closed channel has to end the wait with an error.
  auto handle = start_mic_capture(layer, {DeviceChoice::Auto{}}, sink(), quitting);
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().text(), "audio backend: capture thread ended");
}

TEST_F(Threaded, OsGetsTheThreadNameAsItKeepsNames) {
  // Started is delivered on the supervisor thread: the sink reads that thread's names there.
  auto [tx, rx] = make_channel<std::pair<std::string, std::string>>();
  CaptureEventSink naming([tx = tx](CaptureEvent e) {
    if (!std::holds_alternative<Started>(e)) return;
    tx.send({current_thread_name(), sys::os_thread_name_of_current()});
  });
  auto handle = start_system_capture(layer, naming, options);
  ASSERT_TRUE(handle.has_value());
  auto names = rx.recv_until(steady_clock().now() + 10s, steady_clock());
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->first, "vl-capture-System");
  // Linux keeps 15 bytes of it, Windows all.
  const std::size_t kept = sys::thread_name_limit() == 0 ? std::string::npos : sys::thread_name_limit();
  // A limit of 0 means names are not cut, so npos keeps the whole string. With 15 bytes the
  // expected name is "vl-capture-Syst".
  EXPECT_EQ(names->second, std::string("vl-capture-System").substr(0, kept));
}

}  // namespace
}  // namespace vl::capture
