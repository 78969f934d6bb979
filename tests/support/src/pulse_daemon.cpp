/*
 * Runs a private PulseAudio daemon whose socket, start-up script, logs and state all sit in a
 * fresh temporary directory. The constructor spawns the daemon without waiting for it to listen.
 * Each later pactl command is a separate process aimed at that socket and waited for, and
 * destruction stops the daemon before its directory is removed.
 */
#include "vl/testing/pulse_daemon.hpp"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pulse_script.hpp"
#include "vl/testing/spawn.hpp"

namespace vl::testing {

namespace fs = std::filesystem;

PulseDaemon::PulseDaemon() {
  char tmpl[] = "/tmp/vl-pulse-test.XXXXXX";
  if (!mkdtemp(tmpl)) return;
  dir_ = tmpl;
  const fs::path dir = dir_;
  server_ = "unix:" + (dir / "native").string();
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before the daemon reads it.
  std::ofstream(dir / "daemon.pa") << pulse_script::daemon_script((dir / "native").string());
  pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=no", "--disallow-exit",
                "--use-pid-file=no", "--log-target=stderr", "-F", (dir / "daemon.pa").string()},
               {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_, "PULSE_RUNTIME_PATH=" + dir_ + "/runtime",
                "PULSE_STATE_PATH=" + dir_ + "/state"},
               {dir / "daemon.log"});
}

PulseDaemon::~PulseDaemon() {
  stop();
  if (dir_.empty()) return;
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void PulseDaemon::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGCONT);  // a paused daemon would never act on the SIGTERM
  terminate(pid_);
  pid_ = -1;
}

void PulseDaemon::pause() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void PulseDaemon::resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

bool PulseDaemon::unload_mic() const { return pactl({"unload-module", "module-remap-source"}); }

// The default source is set only once the module has loaded, since the name "mic" exists only from
// then on.
bool PulseDaemon::load_mic() const {
  return pactl(pulse_script::load_mic_args()) && pactl({"set-default-source", "mic"});
}

bool PulseDaemon::pactl(std::vector<std::string> args) const {
  args.insert(args.begin(), {"pactl", "-s", server_});
  return succeeded(spawn(args, {}, {fs::path(dir_) / "pactl.log"}));
}

// Standard output goes to its own file, truncated on each call, so the text holds this command's
// output and none of the messages in pactl.log.
std::optional<std::string> PulseDaemon::pactl_output(std::vector<std::string> args) const {
  args.insert(args.begin(), {"pactl", "-s", server_});
  const fs::path out = fs::path(dir_) / "pactl.out";
  if (!succeeded(spawn(args, {}, {fs::path(dir_) / "pactl.log", &out}))) return std::nullopt;
  std::ifstream in(out);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vl::testing
