// The test daemon for the Windows build, which runs under Wine: Wine starts a program that is no
// Windows program as a process of the host, so the fixture drives the host's pulseaudio and pactl
// through small shell scripts in the daemon's folder and reads what they leave there. Wine's audio
// driver reads PULSE_SERVER from the environment the test was started with (ctest sets it), and
// asks the server only once per process which devices there are, so the daemon listens where that
// variable points, is up before the first call into the device enumerator, and loads the same
// devices every time.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../pulse_script.hpp"
#include "vl/testing/pulse_daemon.hpp"

namespace vl::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The host's path as the Windows side reaches it (Wine's drive Z: is the host's root).
fs::path windows_path(const std::string& host) {
  std::string out = "Z:" + host;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return fs::path(out);
}

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts `script` (a file in the host's terms) with the host's bash. A host program is no Windows
// process: Wine forks it and makes no process or thread object, and Wine 8 leaves the handles of
// PROCESS_INFORMATION as its own stack held them, usually the value of a handle it had just closed.
// They are not this process's to close: closing them closed whatever another thread had opened
// under that value meanwhile (a condition variable's semaphore, a mutex's wait event, a capture
// stream's stop event), and that thread's next wait on it failed.
bool start_host_script(const std::string& script) {
  std::wstring command = L"/bin/bash ";
  for (char c : script) command += static_cast<wchar_t>(c);  // a host path, in ASCII
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  return CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info) != 0;
}

// Waits for `file` to appear (a host process that ends writes it last); false after `limit`.
bool wait_for_file(const fs::path& file, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  std::error_code ignored;
  while (!fs::exists(file, ignored)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// This program's file name, as the host sees the Wine process that runs it: the first word of
// its command line (a host or a Windows path, as the runner wrote it), after its last separator.
std::string program_name() {
  std::wstring module(MAX_PATH, L'\0');
  const DWORD size = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
  module.resize(size);
  std::string name;
  for (wchar_t c : module.substr(module.find_last_of(L"\\/") + 1)) name += static_cast<char>(c);  // ASCII
  return name;
}

int runs = 0;

// Scripts are written in binary mode: the host's shell takes no CRLF.

// Runs `command` (shell words, already quoted) on the host and waits for it; its exit status, or
// -1 when it could not be started or did not end within a minute.
int run_on_host(const std::string& dir, const std::string& command) {
  const std::string n = std::to_string(++runs);
  const std::string script = dir + "/run-" + n + ".sh";
  const std::string status = dir + "/status-" + n;
  std::ofstream(windows_path(script), std::ios::binary) << command << "\necho $? > " << status << ".tmp && mv " << status << ".tmp "
                                      << status << "\n";
  if (!start_host_script(script) || !wait_for_file(windows_path(status), 60s)) return -1;
  std::error_code ignored;
  const int code = std::stoi(read_all(windows_path(status)));
  fs::remove(windows_path(status), ignored);
  fs::remove(windows_path(script), ignored);
  return code;
}

}  // namespace

PulseDaemon::PulseDaemon() {
  const char* server = std::getenv("PULSE_SERVER");
  const std::string prefix = "unix:";
  if (server == nullptr || std::string_view(server).substr(0, prefix.size()) != prefix) return;
  server_ = server;
  const std::string socket = server_.substr(prefix.size());
  dir_ = socket.substr(0, socket.rfind('/'));
  std::error_code ignored;
  fs::remove_all(windows_path(dir_), ignored);
  fs::create_directories(windows_path(dir_), ignored);
  std::ofstream(windows_path(dir_ + "/daemon.pa"), std::ios::binary) << pulse_script::daemon_script(socket);
  // The daemon, and a watch that ends it should this process end without stopping it.
  std::ofstream(windows_path(dir_ + "/daemon.sh"), std::ios::binary)
      << "cd " << quoted(dir_) << "\n"
      << "HOME=" << quoted(dir_) << " XDG_RUNTIME_DIR=" << quoted(dir_) << " PULSE_RUNTIME_PATH=" << quoted(dir_ + "/runtime")
      << " PULSE_STATE_PATH=" << quoted(dir_ + "/state")
      << " pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=no --disallow-exit --use-pid-file=no "
         "--log-target=stderr -F daemon.pa 2>daemon.log &\n"
      << "daemon=$!\n"
      << "echo $daemon > pid.tmp && mv pid.tmp pid\n"
      // The watch follows this process on the host. Wine's server opens every file, so /proc/self
      // would name the server (which outlives the test), and a host program Wine starts has no
      // parent to ask; so the script looks for the Wine process whose environment holds this
      // daemon's PULSE_SERVER and whose command line starts with this program.
      << "server=" << quoted(server_) << " program=" << quoted(program_name()) << "\n"
      << "test_pids=\n"
      << "for environ in $(grep -lxzF \"PULSE_SERVER=$server\" /proc/[0-9]*/environ 2>/dev/null); do\n"
      << "  proc=${environ%/environ}\n"
      << "  first=$(head -zn1 \"$proc/cmdline\" 2>/dev/null | tr -d '\\0')\n"
      << "  first=${first##*[/\\\\]}\n"
      << "  [ \"${first,,}\" = \"${program,,}\" ] && test_pids=\"$test_pids ${proc#/proc/}\"\n"
      << "done\n"
      << "echo \"$test_pids\" > watched\n"
      << "if [ -n \"$test_pids\" ]; then\n"
      << "  (while kill -0 $test_pids 2>/dev/null; do sleep 0.5; done; kill -CONT $daemon; kill $daemon) &\n"
      << "  watch=$!\n"
      << "fi\n"
      << "wait $daemon\n"
      << "[ -n \"${watch:-}\" ] && kill $watch 2>/dev/null\n"
      << "touch ended\n";
  if (!start_host_script(dir_ + "/daemon.sh") || !wait_for_file(windows_path(dir_ + "/pid"), 30s)) return;
  pid_ = std::stoi(read_all(windows_path(dir_ + "/pid")));
  // Up only once it answers: Wine's driver would otherwise find no server and never ask again.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!pactl({"info"})) {
    if (std::chrono::steady_clock::now() > give_up) {
      stop();
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
}

PulseDaemon::~PulseDaemon() { stop(); }

void PulseDaemon::stop() {
  if (pid_ <= 0) return;
  const std::string pid = std::to_string(pid_);
  run_on_host(dir_, "kill -CONT " + pid + "; kill " + pid);  // a paused daemon would never act on the TERM
  wait_for_file(windows_path(dir_ + "/ended"), 30s);
  pid_ = -1;
}

void PulseDaemon::pause() {
  if (pid_ > 0) run_on_host(dir_, "kill -STOP " + std::to_string(pid_));
}

void PulseDaemon::resume() {
  if (pid_ > 0) run_on_host(dir_, "kill -CONT " + std::to_string(pid_));
}

bool PulseDaemon::unload_mic() const { return pactl({"unload-module", "module-remap-source"}); }

bool PulseDaemon::load_mic() const { return pactl(pulse_script::load_mic_args()) && pactl({"set-default-source", "mic"}); }

bool PulseDaemon::pactl(std::vector<std::string> args) const { return pactl_output(std::move(args)).has_value(); }

std::optional<std::string> PulseDaemon::pactl_output(std::vector<std::string> args) const {
  std::string command = "pactl -s " + quoted(server_);
  for (const auto& arg : args) command += " " + quoted(arg);
  const std::string out = dir_ + "/pactl.out";
  if (run_on_host(dir_, command + " >" + quoted(out) + " 2>>" + quoted(dir_ + "/pactl.log")) != 0) return std::nullopt;
  return read_all(windows_path(out));
}

}  // namespace vl::testing
