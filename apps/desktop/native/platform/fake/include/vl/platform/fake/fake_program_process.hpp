#pragma once
// The program's process for tests: a start given by the test, and every restart asked for, kept
// in order; each fails with the test's reason, since a test process is never replaced.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vl/platform/program_process.hpp"

namespace vl::platform {

class FakeProgramProcess final : public ProgramProcess {
 public:
  explicit FakeProgramProcess(ProgramStart start, std::string failure = "the test process stays")
      : start_(std::move(start)), failure_(std::move(failure)) {}

  const ProgramStart& start() const override { return start_; }
  std::string replace(const ProgramStart& next) override;

  std::vector<ProgramStart> replaced() const;

 private:
  const ProgramStart start_;
  const std::string failure_;
  mutable std::mutex mu_;
  std::vector<ProgramStart> replaced_;
};

}  // namespace vl::platform
