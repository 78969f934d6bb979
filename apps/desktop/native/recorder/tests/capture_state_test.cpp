/*
 * Drives the recorder's start, stop and session-end transitions against fake shortcuts, a
 * queue-backed main thread and an event log, then checks the state left behind, the events and the
 * thread a recording is released on. A gated start holds the starter on a worker thread, so a test
 * can act between the starting state and the install. The end callbacks handed to those starters
 * are kept in `ends`, to be called early, late or not at all. Releases are seen through an object
 * held by the recording's emit function, whose destructor reports to the test. The last test works
 * the gate alone.
 */
#include "vl/recorder/capture_state.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "event_log.hpp"
#include "fake_main.hpp"
#include "vl/platform/fake/fake_shortcuts.hpp"
#include "vl/support/thread.hpp"

namespace vl::recorder {
namespace {

using namespace std::chrono_literals;

// Whole lines as EventLog::lines() joins them (event name, space, payload), so key order and
// number format are compared too.
constexpr const char* kStarting = R"(capture://state {"status":"starting","degraded":false,"elapsedMs":0})";
constexpr const char* kStopping = R"(capture://state {"status":"stopping","degraded":false,"elapsedMs":0})";

// Counts recordings released, with the thread each was released on.
struct Releases {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> threads;
  // Called and read without `mu` held, so it may block or call count(); a test sets it only while
  // no release can be running on another thread.
  std::function<void()> during;  // runs in each release, before it is counted

  // Gives false after 10 s instead of hanging. Releases counted before the call also satisfy it.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return threads.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard g(mu);
    return threads.size();
  }
};

// A recording with a keep-awake thread and lecture keys; the test sees it released, and on which
// thread, when its status context goes at the end of the teardown.
Recording test_recording(std::uint64_t generation, Releases& releases, keys::KeyRegistrar* keys) {
  auto parts = std::make_unique<RecordingParts>();
  parts->generation = generation;
  parts->keys = keys;
  // With a null `keys` nothing is registered, so such a recording needs neither the registrar nor
  // the main thread.
  if (keys) parts->binding = keys::register_recording_keys(*keys, generation, keys::recording_chords({}));
  std::promise<void> release;
  auto woken = release.get_future();
  // The thread ends when the promise is set or merely destroyed: a broken promise also makes the
  // future ready, and wait() does not throw.
  parts->awake = KeepAwakeThread(std::move(release), std::thread([woken = std::move(woken)] { woken.wait(); }));
  // The status context goes last in the teardown, on the releasing thread.
  struct Note {
    Releases* r;
    ~Note() {
      if (r->during) r->during();
      std::lock_guard g(r->mu);
      r->threads.push_back(current_thread_name());
      r->cv.notify_all();
    }
  };
  // Copies of the lambda below share this one Note, so a release is counted once, when the last
  // copy goes.
  std::shared_ptr<Note> note(new Note{&releases});
  // Events sent through this context are dropped, so the log holds just what `host.emit` receives.
  parts->status.emit = [note](std::string_view, std::string) {};
  return Recording(std::move(parts));
}

// Another thread's way through `gate`, as a session's end comes: through() says whether it got
// through within 10 s; the thread is joined once it has.
class PassAtTheGate {
 public:
  explicit PassAtTheGate(EndGate& gate)
      : passed_(done_.get_future()), thread_([this, &gate] {
          // On a closed gate the body is skipped but run() still returns, so a pass counts as
          // through in that case too.
          gate.run([] {});
          done_.set_value();
        }) {}
  // The thread holds `this`, so the object may not move; tests build it in place with
  // optional::emplace.
  PassAtTheGate(const PassAtTheGate&) = delete;
  // Blocks until the gate lets the thread by, even after through() has given false, so it must not
  // run while its own caller holds the gate.
  ~PassAtTheGate() { thread_.join(); }
  bool through() { return passed_.wait_for(10s) == std::future_status::ready; }

 private:
  std::promise<void> done_;
  std::future<void> passed_;
  // Declared last: the thread sets `done_`, which must exist, with its future taken, before the
  // thread starts.
  std::thread thread_;
};

class CaptureStateTest : public ::testing::Test {
 protected:
  CaptureStateTest() {
    host.emit = log.emitter();
    host.post_to_main = [this](std::move_only_function<void()> work) { return main.post(std::move(work)); };
    // Runs the start inline on the calling thread and turns a throw into an error text.
    host.run_blocking = [](BlockingStart start) -> std::expected<Recording, std::string> {
      try {
        return start();
      } catch (...) {
        return std::unexpected(std::string("task panicked"));
      }
    };
    // Refusing the one thread named in `refuse_thread` forces the in-place release; other names
    // get a real thread.
    host.spawn = [this](std::string name, std::function<void()> body) -> std::expected<std::thread, std::string> {
      if (name == refuse_thread) return std::unexpected(std::string("Resource temporarily unavailable"));
      return default_thread_spawner()(std::move(name), std::move(body));
    };
    host.keys = &keys;
  }

  // A start that waits for the test's go, then gives a recording (or `error`).
  struct GatedStart {
    // Set once the starter has stored its end callback, so after the wait `ends.back()` belongs to
    // this start.
    std::promise<void> entered;
    std::promise<std::optional<std::string>> go;  // nullopt: succeed
  };
  // `gate` is captured by reference and must outlive the task, and its promises serve one start.
  // Call this only when the start will be accepted: a refused one never runs the starter,
  // `entered` stays unset and the wait below never returns. Set `go` before dropping the result,
  // because the future of std::async waits for its task when destroyed.
  std::future<std::expected<void, std::string>> start_gated(GatedStart& gate) {
    auto started = gate.entered.get_future();
    auto result = std::async(std::launch::async, [this, &gate] {
      return capture_start(host, state, [this, &gate](std::uint64_t generation, EndRecording end) mutable
                                             -> std::expected<Recording, std::string> {
        ends.push_back(std::move(end));
        gate.entered.set_value();
        auto error = gate.go.get_future().get();
        if (error) return std::unexpected(*error);
        return test_recording(generation, releases, &keys);
      });
    });
    started.wait();
    return result;
  }
  // The local gate is enough here, as get() returns after the task has finished with it.
  std::expected<void, std::string> start_now() {
    GatedStart gate;
    auto result = start_gated(gate);
    gate.go.set_value(std::nullopt);
    return result.get();
  }
  // A lock that gives no guard counts as false, whatever S is. The first * reaches the guard, the
  // second the variant in it.
  template <class S>
  bool state_is() {
    auto g = state.capture.lock();
    return g && std::holds_alternative<S>(**g);
  }
  void poison() {
    auto g = state.capture.lock();
    g->poison();
  }

  // Members are destroyed in reverse order, so a recording still installed in `state` is released
  // while `keys`, `shortcuts` and `main` exist to take its chords back.
  testing::EventLog log;
  testing::FakeMain main;
  platform::FakeShortcuts shortcuts;
  keys::KeyRegistrar keys{shortcuts, [this](const std::function<void()>& work) {
                                return testing::call_on_main(main, work);
                              }};
  Releases releases;  // outlives the state, whose recording is released with the fixture
  RecorderState state;
  RecorderHost host;
  // In order of the starts that reached their starter: with no refused start between them, ends[1]
  // belongs to generation 2.
  std::vector<EndRecording> ends;
  std::string refuse_thread;
};

TEST_F(CaptureStateTest, AStartInstallsItsRecordingAndAStopTakesItOut) {
  ASSERT_TRUE(start_now().has_value());
  EXPECT_TRUE(state_is<CaptureRecording>());
  EXPECT_EQ(shortcuts.registered().size(), 2u);

  ASSERT_TRUE(capture_stop(host, state).has_value());
  EXPECT_TRUE(state_is<CaptureIdle>());
  ASSERT_TRUE(releases.wait_for(1));
  EXPECT_EQ(releases.threads[0], "vl-recorder-stop");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{kStarting, kStopping}));
  // Needs no further wait: the status context goes last in the teardown, so once the release is
  // counted the keys have been given back.
  EXPECT_TRUE(shortcuts.registered().empty());
}

TEST_F(CaptureStateTest, ASecondStartIsRefusedButUsesUpAGeneration) {
  GatedStart gate;
  auto first = start_gated(gate);
  EXPECT_EQ(capture_start(host, state, [](std::uint64_t, EndRecording) -> std::expected<Recording, std::string> {
              ADD_FAILURE() << "a refused start runs nothing";
              return std::unexpected(std::string("x"));
            }).error(),
            "already recording");
  gate.go.set_value(std::nullopt);
  ASSERT_TRUE(first.get().has_value());
  ASSERT_TRUE(capture_stop(host, state).has_value());
  ASSERT_TRUE(releases.wait_for(1));
  ASSERT_TRUE(start_now().has_value());
  auto g = state.capture.lock();
  // The first start took 1, the refused one 2, and this one 3.
  EXPECT_EQ(std::get<CaptureRecording>(**g).generation, 3u);
}

TEST_F(CaptureStateTest, AStopDuringAStartHandsTheRecordingBack) {
  GatedStart gate;
  auto result = start_gated(gate);
  ASSERT_TRUE(capture_stop(host, state).has_value());
  // The stop emits its event but leaves the state alone; it takes effect at the install, which
  // releases the recording instead of keeping it and goes to idle.
  EXPECT_TRUE(state_is<CaptureStarting>());
  gate.go.set_value(std::nullopt);
  EXPECT_TRUE(result.get().has_value()) << "the command still answers null";
  EXPECT_TRUE(state_is<CaptureIdle>());
  EXPECT_TRUE(releases.wait_for(1));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{kStarting, kStopping}));
}

TEST_F(CaptureStateTest, AFailedStartGoesBackToIdleWithTheError) {
  GatedStart gate;
  auto result = start_gated(gate);
  ASSERT_TRUE(capture_stop(host, state).has_value());
  gate.go.set_value("no device: no input device");
  EXPECT_EQ(result.get().error(), "no device: no input device");
  EXPECT_TRUE(state_is<CaptureIdle>());
  // The stop does not hide the failure: the error event still follows, with the starter's text as
  // its detail.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                kStarting, kStopping,
                R"(capture://state {"status":"error","degraded":false,"elapsedMs":0,"detail":"no device: no input device"})"}));
}

TEST_F(CaptureStateTest, TheSessionsOwnEndCancelsAStartOrEndsItsRecordingButNotANewerOne) {
  GatedStart gate;
  auto result = start_gated(gate);
  ends.back()();  // the session ended before the install
  gate.go.set_value(std::nullopt);
  EXPECT_TRUE(result.get().has_value());
  EXPECT_TRUE(state_is<CaptureIdle>());
  EXPECT_TRUE(releases.wait_for(1));

  ASSERT_TRUE(start_now().has_value());  // generation 2
  ends.back()();
  EXPECT_TRUE(state_is<CaptureIdle>());
  EXPECT_TRUE(releases.wait_for(2));

  ASSERT_TRUE(start_now().has_value());  // generation 3
  // The state now holds generation 3, so an end made for generation 2 matches nothing and leaves
  // the recording in place.
  ends[1]();                              // the end of generation 2, late
  // Destroying a callback must not act as an end either.
  ends[0] = nullptr;
  EXPECT_TRUE(state_is<CaptureRecording>());
  EXPECT_EQ(log.lines().size(), 3u) << "three starts; the ends emit nothing";
}

TEST_F(CaptureStateTest, KeysThatArriveDuringTheStartAreAppliedAtTheInstall) {
  GatedStart gate;
  auto result = start_gated(gate);
  const auto wanted = *keys::parse_lecture_keys({"Alt+Shift+KeyA", "Mod+Shift+KeyH"});
  {
    // The guard's scope closes before `go` is set; held any longer, it would block the install,
    // which needs the same lock.
    auto g = state.capture.lock();
    std::get<CaptureStarting>(**g).pending_keys = wanted;
  }
  gate.go.set_value(std::nullopt);
  ASSERT_TRUE(result.get().has_value());
  // The exact set shows that the chords test_recording registered were replaced, not added to.
  EXPECT_EQ(shortcuts.registered(), (std::set<std::uint32_t>{wanted.assist.id, wanted.tuck.id}));
  // The install is driven from the async task's thread, yet the registrar passes its work through
  // call_on_main.
  for (const auto& call : shortcuts.calls()) EXPECT_EQ(call.thread, "main");
}

TEST_F(CaptureStateTest, APoisonedStateRefusesEveryOperation) {
  poison();
  // The starter is empty, so the refusal has to come before anything would call it.
  EXPECT_EQ(capture_start(host, state, {}).error(), "capture state is poisoned");
  EXPECT_EQ(capture_stop(host, state).error(), "capture state is poisoned");
  // An end has no result to carry an error, so here it must simply do nothing.
  make_end_recording(host, state, 1)();
  auto outcome = install_recording(host, state, 1, test_recording(1, releases, nullptr));
  EXPECT_EQ(std::get<InstallFailed>(outcome).text, "capture state is poisoned");
  // Read without waiting: the recording was gone by the time install_recording's statement ended,
  // with no stop thread involved.
  EXPECT_EQ(releases.count(), 1u) << "released at once";
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(CaptureStateTest, AnEndedMainLoopAnswersTheRuntimesText) {
  // FakeMain::post gives false from here on. The starter still returns a recording; it is the
  // hand-over to the main thread that fails.
  main.end();
  EXPECT_EQ(start_now().error(), "the event loop is not running");
  EXPECT_TRUE(state_is<CaptureStarting>()) << "left starting, as the program is ending";
  EXPECT_EQ(releases.count(), 1u);
}

TEST_F(CaptureStateTest, AStopThreadThatCannotStartReleasesTheRecordingInPlace) {
  ASSERT_TRUE(start_now().has_value());
  refuse_thread = "vl-recorder-stop";
  // Names the test's own thread, so a release recorded under this name must have happened inside
  // capture_stop.
  set_current_thread_name("dispatcher");
  ASSERT_TRUE(capture_stop(host, state).has_value());
  // No wait_for here: an in-place release is finished before capture_stop returns.
  ASSERT_EQ(releases.count(), 1u);
  EXPECT_EQ(releases.threads[0], "dispatcher");
}

// A recording's teardown may wait for its session's task, whose end passes the state's gate: an
// end whose stop thread cannot start releases the recording in place, after the gate.
TEST_F(CaptureStateTest, AnEndThatReleasesItsRecordingInPlaceDoesSoPastTheGate) {
  ASSERT_TRUE(start_now().has_value());
  refuse_thread = "vl-recorder-stop";
  // Lives outside the release on purpose. If the end still held the gate, through() would give
  // false after 10 s and the join would come later, once the gate was free; a pass local to the
  // release would join there and hang.
  std::optional<PassAtTheGate> pass;
  bool through = false;
  releases.during = [&] {
    pass.emplace(*state.ends);
    through = pass->through();
  };
  ends.back()();
  // The function refers to this test's locals, which are gone before the fixture releases whatever
  // its state still holds.
  releases.during = nullptr;
  EXPECT_EQ(releases.count(), 1u);
  EXPECT_TRUE(through) << "the teardown ran while the end held the gate";
  EXPECT_TRUE(state_is<CaptureIdle>());
}

// What an end or the gate's close hands back is released once the gate is free, so a release that
// waits for another way through the gate ends.
TEST(EndGate, WhatAnEndOrACloseHandsBackIsReleasedPastTheGate) {
  // Its destructor needs another thread to get through the gate, so it reports false if it runs
  // while the gate is held. One made by default has a null gate and does nothing.
  class WaitsForAPass {
   public:
    WaitsForAPass() = default;
    WaitsForAPass(EndGate& gate, std::optional<PassAtTheGate>& pass, bool& through)
        : gate_(&gate), pass_(&pass), through_(&through) {}
    // Neither copied nor moved, so a returned object is built directly in its destination and its
    // destructor makes one pass.
    WaitsForAPass(const WaitsForAPass&) = delete;
    ~WaitsForAPass() {
      if (!gate_) return;
      pass_->emplace(*gate_);
      *through_ = (*pass_)->through();
    }

   private:
    EndGate* gate_ = nullptr;
    std::optional<PassAtTheGate>* pass_ = nullptr;
    bool* through_ = nullptr;
  };
  EndGate gate;
  // The end goes first because the gate stays closed after the second round.
  for (const bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "the close" : "an end");
    // Declared before the gate call so that both outlive the value handed back, whose destructor
    // writes to them; the pass is joined at the end of the round.
    std::optional<PassAtTheGate> pass;
    bool through = false;
    if (closing) {
      gate.close([&] { return WaitsForAPass(gate, pass, through); });
    } else {
      gate.run([&] { return WaitsForAPass(gate, pass, through); });
    }
    EXPECT_TRUE(through);
  }
  bool ran = false;
  gate.run([&] { ran = true; });
  EXPECT_FALSE(ran) << "a closed gate runs no end";
}

}  // namespace
}  // namespace vl::recorder
