#include "vl/testing/pulse_daemon.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace vl::testing {
namespace {

namespace fs = std::filesystem;

// Spawns argv with `env` added to the environment, its output (both streams) appended to `log`,
// or written afresh to `out` and the errors to `log`; the child's pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log,
            const fs::path* out = nullptr) {
  std::vector<std::string> envs = env;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (out) {
    posix_spawn_file_actions_addopen(&actions, 1, out->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  } else {
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
  }
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool succeeded(pid_t pid) {
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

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
         << "load-module module-sine-source source_name=mic rate=48000 frequency=440\n"
         << "set-default-sink speakers\n"
         << "set-default-source mic\n";
  script.close();
  pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=no", "--disallow-exit",
                "--use-pid-file=no", "--log-target=stderr", "-F", (dir / "daemon.pa").string()},
               {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_, "PULSE_RUNTIME_PATH=" + dir_ + "/runtime",
                "PULSE_STATE_PATH=" + dir_ + "/state"},
               dir / "daemon.log");
}

PulseDaemon::~PulseDaemon() {
  stop();
  if (dir_.empty()) return;
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void PulseDaemon::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool PulseDaemon::pactl(std::vector<std::string> args) const {
  args.insert(args.begin(), {"pactl", "-s", server_});
  return succeeded(spawn(args, {}, fs::path(dir_) / "pactl.log"));
}

std::optional<std::string> PulseDaemon::pactl_output(std::vector<std::string> args) const {
  args.insert(args.begin(), {"pactl", "-s", server_});
  const fs::path out = fs::path(dir_) / "pactl.out";
  if (!succeeded(spawn(args, {}, fs::path(dir_) / "pactl.log", &out))) return std::nullopt;
  std::ifstream in(out);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vl::testing
