#pragma once
// A private PulseAudio daemon for tests of the real device layer: a null sink "Speakers" (its
// monitor is the computer's sound) and a 440 Hz sine source "mic" at 48 kHz (the microphone), both
// the defaults. It listens on a Unix socket of its own in a fresh folder, never touches the user's
// server, and is stopped by its process id. Its socket opens a moment after the start: callers
// poll it through their own client until it answers.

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
  // The server address for libpulse, "unix:<folder>/native".
  const std::string& server() const { return server_; }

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
