#pragma once
// A private PulseAudio daemon for tests of the real device layer: a null sink "Speakers" (its
// monitor is the computer's sound) and a 440 Hz tone as the source "mic" ("Sine source at
// 440 Hz", 48 kHz mono float: the microphone), both the defaults. It listens on a Unix socket of
// its own in a fresh folder, never touches the user's server, and is stopped by its process id. Its socket opens a moment after the start: callers
// poll it through their own client until it answers. The Windows build's twin runs under Wine and
// drives the host's daemon: it listens where PULSE_SERVER points and answers before the
// constructor returns (src/windows/pulse_daemon.cpp).

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vl::testing {

class PulseDaemon {
 public:
  PulseDaemon();
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  bool running() const { return pid_ > 0; }
  // Ends the daemon and waits for it; nothing when it has ended already.
  void stop();
  // Halts the daemon's process (SIGSTOP): it answers nothing while its socket stays open, until
  // resume() (SIGCONT).
  void pause();
  void resume();
  // The server address for libpulse, "unix:<folder>/native".
  const std::string& server() const { return server_; }

  // Takes the microphone away, or puts it back as the default source; true when pactl succeeded.
  bool unload_mic() const;
  bool load_mic() const;

  // Runs pactl against this daemon; true when it succeeded.
  bool pactl(std::vector<std::string> args) const;
  // The same, and what pactl wrote on its standard output; nullopt when it failed.
  std::optional<std::string> pactl_output(std::vector<std::string> args) const;

 private:
  std::string dir_;
  std::string server_;
  pid_t pid_ = -1;
};

}  // namespace vl::testing
