#pragma once
// The capture state: whether a lecture records, and which. At most one recording at a time; every
// start gets a generation, and whatever finishes late (the start itself, the session's own end)
// acts only while the state still names its generation.
//
// Threading: capture_start blocks its caller (a thread of the runtime's blocking pool, never a
// runtime worker) while the start runs and while the install step runs on the main thread. capture_stop runs where
// the dispatcher runs commands and never waits for the stop. The capture lock is held only to read
// or change the state, and by the install step while it (un)registers lecture keys; never while a
// start, a stop or an emission runs.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "vl/capture/supervisor.hpp"
#include "vl/keys/lecture_keys.hpp"
#include "vl/recorder/recording.hpp"
#include "vl/recorder/status.hpp"
#include "vl/support/poison.hpp"

namespace vl::recorder {

struct CaptureIdle {};
struct CaptureStarting {
  std::optional<keys::LectureChords> pending_keys;  // what keys_set asked for meanwhile
  std::uint64_t generation = 0;
  bool cancelled = false;
};
struct CaptureRecording {
  Recording recording;
  std::uint64_t generation = 0;
};
using CaptureState = std::variant<CaptureIdle, CaptureStarting, CaptureRecording>;

// Whether a session's end may still act on the recorder's state and host: a session can end after
// a shutdown has dropped them. Open until closed; a close waits for an end that is acting.
//
// What runs under the gate only moves the recording out of the state or starts its stop thread,
// and hands back what is left to release: the gate returns it, so its teardown runs after the
// gate's lock is let go. A teardown may wait for the session's task, whose end passes the gate.
class EndGate {
 public:
  // Runs `act` unless the gate is closed and returns its result (a value-initialised one when
  // closed).
  template <class F>
  std::invoke_result_t<F&&> run(F&& act) {
    using R = std::invoke_result_t<F&&>;
    std::lock_guard lock(mu_);
    if (!open_) return R();
    return std::forward<F>(act)();
  }
  // Closes the gate and returns the result of `take`, run under it first when it was still open
  // (a value-initialised one when it was closed already).
  template <class F>
  std::invoke_result_t<F&&> close(F&& take) {
    using R = std::invoke_result_t<F&&>;
    std::lock_guard lock(mu_);
    if (!open_) return R();
    open_ = false;
    return std::forward<F>(take)();
  }
  void close() {
    close([] {});
  }

 private:
  std::mutex mu_;
  bool open_ = true;
};

// The recorder's part of the application's managed state.
struct RecorderState {
  PoisonLock<CaptureState> capture{"capture state"};
  std::atomic<std::uint64_t> generation_counter{0};  // not under the lock; the first start gets 1
  // The session ends' way in. Closed as the state goes, before its recording is torn down, or by
  // the host's owner when that goes first.
  std::shared_ptr<EndGate> ends = std::make_shared<EndGate>();

  ~RecorderState() { ends->close(); }
};

// The session's own end: ends the recording of its generation, if that is still the current one
// and the state's gate is open. Called at most once; dropping it uncalled does nothing.
using EndRecording = std::move_only_function<void()>;

// The recording start of one generation, run on the blocking pool.
using StartRecording = std::move_only_function<std::expected<Recording, std::string>(std::uint64_t, EndRecording)>;
using BlockingStart = std::move_only_function<std::expected<Recording, std::string>()>;

// What the capture commands need of the program around them.
struct RecorderHost {
  EmitFn emit;
  // Queues work for the main thread; false (and the work dropped) once the event loop has ended.
  std::function<bool(std::move_only_function<void()>)> post_to_main;
  std::string loop_gone_text = "the event loop is not running";
  // Runs the start on the blocking pool and waits for it; a start that threw or was cancelled
  // gives the runtime's text.
  std::function<std::expected<Recording, std::string>(BlockingStart)> run_blocking;
  // Creates named threads; "vl-recorder-stop" comes from here.
  capture::ThreadSpawner spawn;
  keys::KeyRegistrar* keys = nullptr;
};

// spawn_named, with a failure to create the thread as its error text.
capture::ThreadSpawner default_thread_spawner();

struct Installed {};
struct HandedBack {
  Recording recording;
};
struct InstallFailed {
  std::string text;
};
using InstallOutcome = std::variant<Installed, HandedBack, InstallFailed>;

// The page command: null or an error text ("already recording", "capture state is poisoned", the
// start's own text, "channel closed", or the runtime's text when the main thread is gone).
std::expected<void, std::string> capture_start(RecorderHost& host, RecorderState& state, StartRecording start);

// The page command: "stopping" is emitted whatever the state was; a recording taken out is stopped
// on its own thread. Null, or "capture state is poisoned".
std::expected<void, std::string> capture_stop(RecorderHost& host, RecorderState& state);

// Where the recording stands now, as its last "capture://state" said it (with the time since its
// start), for a page that starts afresh while one runs; none while nothing records.
std::optional<CaptureStatus> current_status(RecorderState& state);

// The install step, on the main thread: the recording becomes the state's if its start is still
// current and wanted, and the keys that arrived meanwhile are applied to it.
InstallOutcome install_recording(RecorderHost& host, RecorderState& state, std::uint64_t generation,
                                 Recording recording);

EndRecording make_end_recording(RecorderHost& host, RecorderState& state, std::uint64_t generation);

// Stops the recording on "vl-recorder-stop", which nobody joins; when that thread cannot be
// created, the recording is released in place.
void stop_recording_in_background(const capture::ThreadSpawner& spawn, Recording recording);
// The same start of the stop, but a recording that got no thread is handed back, for its caller to
// release where it may wait.
Recording start_stop_thread(const capture::ThreadSpawner& spawn, Recording recording);

}  // namespace vl::recorder
