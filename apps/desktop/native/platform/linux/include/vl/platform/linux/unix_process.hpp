#pragma once
// The program's process on Linux: its start read from /proc/self (the command line, and the file
// the exe link names; the first argument when the link cannot be read), and a restart by exec, which
// keeps the process id and its open descriptors but for those marked close-on-exec.

#include "vl/platform/program_process.hpp"

namespace vl::platform {

class UnixProcess final : public ProgramProcess {
 public:
  UnixProcess();
  const ProgramStart& start() const override { return start_; }
  std::string replace(const ProgramStart& next) override;

 private:
  ProgramStart start_;
};

}  // namespace vl::platform
