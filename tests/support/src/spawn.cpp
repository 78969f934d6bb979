/*
 * Starts child processes with their standard streams sent to files, and collects them. Each child
 * that starts must be passed once to succeeded() or terminate(), which reap it.
 */
#include "vl/testing/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace vl::testing {

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const SpawnFiles& files) {
  std::vector<std::string> envs = env;
  // The caller's entries come first because getenv() returns the first match, so they override
  // inherited ones.
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Pointers are taken only once `envs` is complete, as a growing vector may move its strings.
  for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, files.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (files.out) {
    posix_spawn_file_actions_addopen(&actions, 1, files.out->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  } else {
    // File actions run in order, so descriptor 2 is already the log when it is copied to 1.
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
  }
  if (files.in) posix_spawn_file_actions_addopen(&actions, 0, files.in->c_str(), O_RDONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool succeeded(pid_t pid) {
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The wait has no time limit, so the child must be able to act on the signal.
void terminate(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace vl::testing
