/*
 * replace() records the start before answering the fixed text; replaced() returns a copy that
 * later calls leave unchanged.
 */
#include "vl/platform/fake/fake_program_process.hpp"

namespace vl::platform {

std::string FakeProgramProcess::replace(const ProgramStart& next) {
  std::lock_guard g(mu_);
  replaced_.push_back(next);
  return failure_;
}

std::vector<ProgramStart> FakeProgramProcess::replaced() const {
  std::lock_guard g(mu_);
  return replaced_;
}

}  // namespace vl::platform
