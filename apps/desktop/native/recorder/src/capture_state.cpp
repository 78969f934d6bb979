/*
 * Moves the one capture slot between idle, starting and recording under the lock of state.capture.
 * capture_start claims the slot, runs the slow start without the lock, then has install_recording
 * put the result in place on the main thread. A stop or a session end during the start only sets a
 * cancel mark, which makes the install hand the recording back. Each start has its own generation
 * number, so a late callback or install cannot touch a newer recording. Recordings are taken out
 * under the lock and stopped on a thread of their own.
 */
#include "vl/recorder/capture_state.hpp"

#include <system_error>

#include "vl/support/oneshot.hpp"
#include "vl/support/thread.hpp"

namespace vl::recorder {

capture::ThreadSpawner default_thread_spawner() {
  return [](std::string name, std::function<void()> body) -> std::expected<std::thread, std::string> {
    try {
      return spawn_named(std::move(name), std::move(body));
    } catch (const std::system_error& e) {
      return std::unexpected(std::string(e.what()));
    }
  };
}

// Gives back an empty Recording once the stop thread has it, or the recording itself when no
// thread could be started. The shared holder is what lets it survive a failed spawn, which may
// already have destroyed the closure.
Recording start_stop_thread(const capture::ThreadSpawner& spawn, Recording recording) {
  auto held = std::make_shared<Recording>(std::move(recording));
  auto thread = spawn("vl-recorder-stop", [held] { held->stop(); });
  if (thread) {
    thread->detach();
    return {};
  }
  return std::move(*held);
}

void stop_recording_in_background(const capture::ThreadSpawner& spawn, Recording recording) {
  // A recording that got no stop thread is torn down here, on the caller's thread.
  start_stop_thread(spawn, std::move(recording)).teardown();
}

EndRecording make_end_recording(RecorderHost& host, RecorderState& state, std::uint64_t generation) {
  // The gate is captured by value, while host and state are only referenced, so both are touched
  // nowhere but inside gate->run.
  return [&host, &state, gate = state.ends, generation] {
    // The stop thread starts while the gate still holds the host (its owner waits for every stop);
    // a recording that got none is released here, past the gate.
    Recording left = gate->run([&] {
      Recording taken;
      {
        auto guard = state.capture.lock();
        if (!guard) return taken;
        CaptureState& s = **guard;
        if (auto* starting = std::get_if<CaptureStarting>(&s); starting && starting->generation == generation) {
          // Nothing is installed yet, so there is nothing to take: the mark makes
          // install_recording hand the recording back.
          starting->cancelled = true;
        } else if (auto* live = std::get_if<CaptureRecording>(&s); live && live->generation == generation) {
          taken = std::move(live->recording);
          s = CaptureIdle{};
        }
      }
      if (!taken) return taken;
      return start_stop_thread(host.spawn, std::move(taken));
    });
    left.teardown();
  };
}

InstallOutcome install_recording(RecorderHost& host, RecorderState& state, std::uint64_t generation,
                                 Recording recording) {
  auto guard = state.capture.lock();
  if (!guard) {
    std::string text = guard.error();
    recording.teardown();
    return InstallFailed{std::move(text)};
  }
  CaptureState& s = **guard;
  auto* starting = std::get_if<CaptureStarting>(&s);
  if (!starting || starting->generation != generation) return HandedBack{std::move(recording)};
  // Taken out before the slot is assigned, since that assignment destroys the CaptureStarting that
  // `starting` points into.
  auto pending = std::exchange(starting->pending_keys, std::nullopt);
  if (starting->cancelled) {
    s = CaptureIdle{};
    return HandedBack{std::move(recording)};
  }
  s = CaptureRecording{std::move(recording), generation};
  if (pending && host.keys) {
    // The binding is read from the slot because `recording` has been moved from by now.
    keys::apply_pending_keys(*host.keys, generation, std::get<CaptureRecording>(s).recording.binding(), *pending);
  }
  return Installed{};
}

std::expected<void, std::string> capture_start(RecorderHost& host, RecorderState& state, StartRecording start) {
  // fetch_add gives the value before the addition: a counter at 4 makes this generation 5 and
  // stays at 5.
  const std::uint64_t generation = state.generation_counter.fetch_add(1) + 1;
  {
    auto guard = state.capture.lock();
    if (!guard) return std::unexpected(guard.error());
    // Checked and claimed under one lock, so of two starts at once the second finds the slot
    // taken.
    if (!std::holds_alternative<CaptureIdle>(**guard)) return std::unexpected(std::string("already recording"));
    **guard = CaptureStarting{std::nullopt, generation, false};
  }
  emit_capture_state(host.emit, command_status(StatusKind::Starting));

  auto started = host.run_blocking(
      [start = std::move(start), end = make_end_recording(host, state, generation), generation]() mutable {
        return start(generation, std::move(end));
      });
  if (!started) {
    {
      auto guard = state.capture.lock();
      if (!guard) return std::unexpected(guard.error());
      // Only this start's own claim is released; a slot with another generation is left alone.
      if (auto* s = std::get_if<CaptureStarting>(&**guard); s && s->generation == generation) **guard = CaptureIdle{};
    }
    emit_capture_state(host.emit, command_status(StatusKind::Error, started.error()));
    return std::unexpected(started.error());
  }

  auto [reply, outcome] = make_reply<InstallOutcome>();
  bool posted = host.post_to_main(
      [&host, &state, generation, recording = std::move(*started), reply = std::move(reply)]() mutable {
        // With nobody waiting any more, the outcome (and a recording handed back in it) is released
        // here, on the main thread.
        reply.send(install_recording(host, state, generation, std::move(recording)));
      });
  if (!posted) return std::unexpected(host.loop_gone_text);
  auto answer = outcome.wait();
  if (!answer) return std::unexpected(std::string("channel closed"));
  // A start cancelled on its way is no error for the caller: the recording is stopped in the
  // background and the command succeeds.
  if (auto* back = std::get_if<HandedBack>(&*answer)) {
    stop_recording_in_background(host.spawn, std::move(back->recording));
    return {};
  }
  if (auto* failed = std::get_if<InstallFailed>(&*answer)) return std::unexpected(failed->text);
  return {};
}

std::expected<void, std::string> capture_stop(RecorderHost& host, RecorderState& state) {
  Recording taken;
  {
    auto guard = state.capture.lock();
    if (!guard) return std::unexpected(guard.error());
    CaptureState& s = **guard;
    // The slot stays CaptureStarting until the running start comes to its end, so a new start is
    // refused until then. Keys waiting to be applied are dropped with it.
    if (auto* starting = std::get_if<CaptureStarting>(&s)) {
      starting->pending_keys.reset();
      starting->cancelled = true;
    } else if (auto* live = std::get_if<CaptureRecording>(&s)) {
      taken = std::move(live->recording);
      s = CaptureIdle{};
    }
  }
  // Sent before the stop thread exists, so no status from the teardown can come ahead of
  // "stopping".
  emit_capture_state(host.emit, command_status(StatusKind::Stopping));
  if (taken) stop_recording_in_background(host.spawn, std::move(taken));
  return {};
}

std::optional<CaptureStatus> current_status(RecorderState& state) {
  auto guard = state.capture.lock();
  if (!guard) return std::nullopt;
  CaptureState& s = **guard;
  if (std::holds_alternative<CaptureStarting>(s)) return command_status(StatusKind::Starting);
  auto* live = std::get_if<CaptureRecording>(&s);
  RecordingParts* parts = live ? live->recording.parts() : nullptr;
  if (!parts || !parts->status.health) return std::nullopt;
  // The health is the innermost of the recorder's locks: taken under the state's, never the other way.
  CaptureStatus status = parts->status.health->with([](const RecordingHealth& h) { return capture_status(h); });
  status.elapsed_ms = elapsed_ms(parts->status.start, parts->status.clock->now());
  return status;
}

}  // namespace vl::recorder
