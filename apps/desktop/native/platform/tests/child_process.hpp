#pragma once
// A peer process a test starts itself and stops by its process id.

#include <string>
#include <sys/types.h>
#include <vector>

namespace vl::testing {

class ChildProcess {
 public:
  // Starts `argv` with stdout going to the returned pipe (read it with read_line), stderr dropped.
  explicit ChildProcess(std::vector<std::string> argv);
  ~ChildProcess();  // SIGTERM, then wait
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // One line of the child's stdout without its newline; "" at the end of its output.
  std::string read_line();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

}  // namespace vl::testing
