/*
 * Keeps a separate byte copy of each program installed, or refuses with the set failure text and
 * records nothing.
 */
#include "vl/platform/fake/fake_update_installer.hpp"

namespace vl::platform {

std::expected<void, std::string> FakeUpdateInstaller::install(std::span<const std::uint8_t> program) {
  std::lock_guard g(mu_);
  if (failure_) return std::unexpected(*failure_);
  installed_.emplace_back(program.begin(), program.end());
  return {};
}

// Passing none clears the failure, so later installs succeed again.
void FakeUpdateInstaller::fail_with(std::optional<std::string> text) {
  std::lock_guard g(mu_);
  failure_ = std::move(text);
}

std::vector<std::vector<std::uint8_t>> FakeUpdateInstaller::installed() const {
  std::lock_guard g(mu_);
  return installed_;
}

}  // namespace vl::platform
