#pragma once
// A login item for tests: the entry as two flags, with a failure a test can arm.

#include <mutex>
#include <optional>
#include <string>

#include "vl/platform/login_item.hpp"

namespace vl::platform {

class FakeLoginItem final : public LoginItem {
 public:
  Result<bool> enabled() override;
  Result<void> enable() override;
  Result<void> disable() override;

  // The entry is there but the user turned it off in the system's settings.
  void disable_in_system();
  void fail_with(std::optional<std::string> text);
  bool present() const;

 private:
  mutable std::mutex mu_;
  bool present_ = false;
  bool approved_ = true;
  std::optional<std::string> failure_;
};

}  // namespace vl::platform
