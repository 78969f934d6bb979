/*
 * Writes the samples once to a temporary raw file, spawns opusenc on it for each run and keeps the
 * smallest user plus system CPU time of the child, so writing the file is not part of the figure.
 * The first run that fails ends the measurement with an error, and the temporary file is unlinked
 * on that way out too.
 */
#include "opusenc_peer.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

namespace {

// The child's user and system CPU for one opusenc run over the raw file, or a negative value when
// it cannot be run.
double opusenc_seconds(const std::string& raw_path, int complexity) {
  const std::string comp = std::to_string(complexity);
  std::vector<std::string> args{"opusenc", "--quiet", "--raw", "--raw-bits", "16", "--raw-rate", "16000",
                                "--raw-chan", "1", "--bitrate", "32", "--speech", "--comp", comp,
                                raw_path, "/dev/null"};
  // These pointers lead into the strings of args, so args must stay unchanged until the spawn;
  // posix_spawnp finds the end of the list by the null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "opusenc", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would add up all the runs
  // so far.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string write_raw(const std::vector<std::int16_t>& samples) {
  // A writable array, because mkstemp replaces the X's in place with the name it chose.
  char path[] = "/tmp/encode_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  const auto* bytes = reinterpret_cast<const char*>(samples.data());
  std::size_t left = samples.size() * sizeof(std::int16_t);
  // write may take fewer bytes than asked for, so the loop goes on from where it stopped.
  while (left > 0) {
    const ssize_t n = write(fd, bytes, left);
    if (n <= 0) break;
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  close(fd);
  return path;
}

}  // namespace

std::expected<double, std::string> best_opusenc_seconds(const std::vector<std::int16_t>& samples, int complexity,
                                                        int runs) {
  const std::string raw = write_raw(samples);
  if (raw.empty()) return std::unexpected(std::string("no file for its input"));
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    const double s = opusenc_seconds(raw, complexity);
    if (s < 0) {
      unlink(raw.c_str());
      return std::unexpected(std::string("opusenc could not be run"));
    }
    best = std::min(best, s);
  }
  unlink(raw.c_str());
  return best;
}
