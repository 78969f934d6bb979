#include "recorder_wiring.hpp"

#include "vl/app/main_window.hpp"
#include "vl/commands/session_commands.hpp"
#include "vl/mascot/island.hpp"
#include "vl/recorder/live_session.hpp"

namespace vl::app {

using shell::App;

capture::ThreadSpawner StopThreads::spawner() {
  return [this, spawn = recorder::default_thread_spawner()](std::string name, std::function<void()> body) {
    enter();
    auto thread = spawn(std::move(name), [this, body = std::move(body)]() mutable {
      body();
      body = nullptr;  // what the stop held goes before the count says it is done
      leave();
    });
    if (!thread) leave();
    return thread;
  };
}

bool StopThreads::none() {
  std::lock_guard lock(mutex_);
  return running_ == 0;
}

void StopThreads::wait_none() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return running_ == 0; });
}

void StopThreads::enter() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void StopThreads::leave() {
  std::lock_guard lock(mutex_);
  if (--running_ == 0) done_.notify_all();
}

void EmitTarget::emit(std::string_view event, std::string payload) {
  std::lock_guard lock(mutex_);
  if (app_) (void)app_.emit(event, std::move(payload));
}

void EmitTarget::release() {
  std::lock_guard lock(mutex_);
  app_ = App();
}

Wiring::~Wiring() {
  // A shutdown drops the managed states in no set order. When this goes first, a recording still
  // live is torn down now, while the platform's services it uses are still here, and the session's
  // own end is shut out (it would start a stop with what goes here). The gate only hands the
  // recording over: its teardown runs once the gate is closed and free, so a session's end that
  // comes meanwhile finds it closed instead of waiting for the teardown that may wait for it.
  if (session_ends) {
    recorder::Recording live = session_ends->close([this] {
      recorder::Recording taken;
      if (auto guard = recorder->capture.lock()) {
        if (auto* r = std::get_if<recorder::CaptureRecording>(&**guard)) {
          taken = std::move(r->recording);
          **guard = recorder::CaptureIdle{};
        }
      }
      return taken;
    });
    live.teardown();
  }
  stops.wait_none();
  if (target) target->release();
}

void install_recorder(App& app, Platform platform) {
  auto& w = wiring(app);
  w.platform = std::move(platform);
  w.target = std::make_shared<EmitTarget>(app);
  recorder::EmitFn emit = [target = w.target](std::string_view event, std::string payload) {
    target->emit(event, std::move(payload));
  };
  w.lecture_keys = app.state<ShortcutKeysHeld>().keys;
  w.keys = w.lecture_keys->registrar.get();
  w.host.emit = emit;
  w.host.post_to_main = [app](std::move_only_function<void()> fn) { return app.run_on_main(std::move(fn)); };
  w.host.loop_gone_text = App::kLoopGone;
  // capture_start already runs on the blocking pool: the start runs in place, on the same thread.
  w.host.run_blocking = [](recorder::BlockingStart start) -> std::expected<recorder::Recording, std::string> {
    try {
      return start();
    } catch (...) {
      return std::unexpected(std::string(shell::kTaskPanicked));
    }
  };
  w.host.spawn = w.stops.spawner();
  w.recorder = &capture(app);
  w.session_ends = w.recorder->ends;
  w.host.keys = w.keys;
  w.services.emit = emit;
  w.services.devices = w.platform.devices.get();
  w.services.keep_awake = w.platform.keep_awake.get();
  w.services.keys = w.keys;
  w.services.open_session = recorder::live_session(app.runtime().executor());
}

void connect_exit_checks(App& app) {
  app.state<ExitChecks>().island_up = [](App& a) -> shell::Result<bool> {
    auto last = mascot::read_placement(a);
    if (!last) return std::unexpected(last.error());
    return last->has_value();
  };
  app.state<ExitChecks>().capture_idle = [](App& a) -> shell::Result<bool> {
    auto guard = capture(a).capture.lock();
    if (!guard) return std::unexpected(guard.error());
    return std::holds_alternative<recorder::CaptureIdle>(**guard) && wiring(a).stops.none();
  };
}

}  // namespace vl::app
