#include "vl/testing/pulse_daemon.hpp"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "vl/testing/spawn.hpp"

namespace vl::testing {

namespace fs = std::filesystem;

// The microphone: a 440 Hz tone played into a sink of its own, whose monitor a remapping source
// offers as an input device. module-sine-source would be simpler, but it keeps a fixed latency of
// 2 s and posts its samples in bursts that far apart, which looks like a device gone quiet.
constexpr const char* kMicSource =
    "module-remap-source master=tone.monitor source_name=mic "
    "source_properties=device.description=\"Sine\\ source\\ at\\ 440\\ Hz\" format=float32le rate=48000 channels=1";

PulseDaemon::PulseDaemon() {
  char tmpl[] = "/tmp/vl-pulse-test.XXXXXX";
  if (!mkdtemp(tmpl)) return;
  dir_ = tmpl;
  const fs::path dir = dir_;
  server_ = "unix:" + (dir / "native").string();
  std::ofstream script(dir / "daemon.pa");
  script << "load-module module-native-protocol-unix socket=" << (dir / "native").string() << " auth-anonymous=1\n"
         << "load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers "
            "rate=48000\n"
         << "load-module module-null-sink sink_name=tone sink_properties=device.description=Tone rate=48000 "
            "format=float32le channels=1\n"
         << "load-module module-sine sink=tone frequency=440\n"
         << "load-module " << kMicSource << "\n"
         << "set-default-sink speakers\n"
         << "set-default-source mic\n";
  script.close();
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

bool PulseDaemon::load_mic() const {
  std::vector<std::string> args = {"load-module"};
  std::istringstream words(kMicSource);
  // The properties' escaped spaces stay inside their word.
  std::string word, joined;
  while (words >> word) {
    joined += word;
    if (!joined.empty() && joined.back() == '\\') {
      joined += ' ';
      continue;
    }
    args.push_back(std::exchange(joined, {}));
  }
  return pactl(args) && pactl({"set-default-source", "mic"});
}

bool PulseDaemon::pactl(std::vector<std::string> args) const {
  args.insert(args.begin(), {"pactl", "-s", server_});
  return succeeded(spawn(args, {}, {fs::path(dir_) / "pactl.log"}));
}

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
