#pragma once
// Starting the peer processes of tests: posix_spawn with extra environment and files for the
// standard streams, so a peer never writes on the test's own output.

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vl::testing {

struct SpawnFiles {
  std::filesystem::path log;             // standard error (appended), and standard output unless `out`
  const std::filesystem::path* out = nullptr;  // standard output, written afresh
  const std::filesystem::path* in = nullptr;   // standard input
};

// Spawns argv (looked up in PATH) with `env` added to the environment; the child's pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const SpawnFiles& files);

// Waits for `pid`; true when it exited with status 0.
bool succeeded(pid_t pid);

// Ends `pid` with SIGTERM and waits for it; nothing for a pid of 0 or less.
void terminate(pid_t pid);

}  // namespace vl::testing
