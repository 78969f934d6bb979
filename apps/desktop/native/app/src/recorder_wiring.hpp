#pragma once
// What the recorder and the session commands are given: the platform's services, the key registrar
// over its shortcuts, the recorder's view of the shell, and the stops it starts. Holds App handles,
// which the shell's shutdown releases with the rest of the managed state.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "vl/app/assemble.hpp"
#include "vl/keys/lecture_keys.hpp"
#include "vl/recorder/start.hpp"
#include "vl/shell/shell.hpp"

namespace vl::app {

// The recorder's own threads (the stops, which nobody joins): counted, so that the program exits
// only once every stop has finished and the services a stop still uses stay until then.
class StopThreads {
 public:
  capture::ThreadSpawner spawner();
  bool none();
  void wait_none();

 private:
  void enter();
  void leave();
  std::mutex mutex_;
  std::condition_variable done_;
  int running_ = 0;
};

// The app as the recorder's emitters see it. The session's forwarder and the pipeline keep their
// emitter until their own threads end, which may be after shutdown: they must not keep the shell.
class EmitTarget {
 public:
  explicit EmitTarget(shell::App app) : app_(std::move(app)) {}
  void emit(std::string_view event, std::string payload);
  void release();

 private:
  std::mutex mutex_;
  shell::App app_;
};

// The global-shortcut plugin's lecture keys. The registrar uses the shortcuts; a recording's stop
// may still give its chords back after the shell dropped its states, so Wiring holds them too.
struct ShortcutKeys {
  std::unique_ptr<platform::GlobalShortcuts> shortcuts;
  std::unique_ptr<keys::KeyRegistrar> registrar;
};
struct ShortcutKeysHeld {
  std::shared_ptr<ShortcutKeys> keys;
};

struct Wiring {
  std::shared_ptr<EmitTarget> target;
  Platform platform;
  std::shared_ptr<ShortcutKeys> lecture_keys;
  keys::KeyRegistrar* keys = nullptr;
  StopThreads stops;
  recorder::RecorderHost host;
  recorder::RecorderServices services;
  // The managed AppState, and its gate, which outlives it and says whether it is still there.
  recorder::RecorderState* recorder = nullptr;
  std::shared_ptr<recorder::EndGate> session_ends;

  ~Wiring();
};

// Fills the managed Wiring from `platform` and the global-shortcut plugin's lecture keys (its
// absence ends the program).
void install_recorder(shell::App& app, Platform platform);
// The close handler's question "does anything record?".
void connect_exit_checks(shell::App& app);

inline Wiring& wiring(const shell::App& app) { return app.state<Wiring>(); }
inline AppState& capture(const shell::App& app) { return app.state<AppState>(); }

}  // namespace vl::app
