/*
 * One lock guards both flags and the armed failure, which answers enabled(), enable() and
 * disable() before they read or change a flag; the test's own calls ignore it.
 */
#include "vl/platform/fake/fake_login_item.hpp"

namespace vl::platform {

LoginItem::Result<bool> FakeLoginItem::enabled() {
  std::lock_guard g(mu_);
  if (failure_) return std::unexpected(*failure_);
  return present_ && approved_;
}

LoginItem::Result<void> FakeLoginItem::enable() {
  std::lock_guard g(mu_);
  if (failure_) return std::unexpected(*failure_);
  // Sets both, so it also undoes disable_in_system(), after which present() can be true while
  // enabled() answers false.
  present_ = approved_ = true;
  return {};
}

LoginItem::Result<void> FakeLoginItem::disable() {
  std::lock_guard g(mu_);
  if (failure_) return std::unexpected(*failure_);
  present_ = false;
  return {};
}

void FakeLoginItem::disable_in_system() {
  std::lock_guard g(mu_);
  approved_ = false;
}

void FakeLoginItem::fail_with(std::optional<std::string> text) {
  std::lock_guard g(mu_);
  failure_ = std::move(text);
}

bool FakeLoginItem::present() const {
  std::lock_guard g(mu_);
  return present_;
}

}  // namespace vl::platform
