#pragma once
// The running program as a process: the arguments and the file it was started with, and a new run
// of the same program in this process's place (the restart after an update).
//
// Threading: any thread. `start` is read once when the backend is made; `replace` returns only when
// the new run could not be started, and then the process goes on as it was.

#include <string>
#include <vector>

namespace vl::platform {

struct ProgramStart {
  std::vector<std::string> args;  // the program's own arguments, its path as started first
  std::string path;               // the program's file
  bool operator==(const ProgramStart&) const = default;
};

class ProgramProcess {
 public:
  virtual ~ProgramProcess() = default;
  virtual const ProgramStart& start() const = 0;
  // Runs `next.path` with `next.args` in place of this process. The text is the system's reason
  // when that failed.
  virtual std::string replace(const ProgramStart& next) = 0;
};

}  // namespace vl::platform
