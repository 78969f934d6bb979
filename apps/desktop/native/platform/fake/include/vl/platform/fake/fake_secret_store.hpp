#pragma once
// A secret store in memory for tests, with failures a test can arm: every later call fails with
// the armed text until it is disarmed.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "vl/platform/secret_store.hpp"

namespace vl::platform {

class FakeSecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view user) override;
  Result<void> write(std::string_view service, std::string_view user, std::string_view secret) override;
  Result<void> remove(std::string_view service, std::string_view user) override;

  // The whole error text every call answers from now on; none: calls succeed again.
  void fail_with(std::optional<std::string> text);
  std::map<std::pair<std::string, std::string>, std::string> entries() const;

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::optional<std::string> failure_;
};

}  // namespace vl::platform
