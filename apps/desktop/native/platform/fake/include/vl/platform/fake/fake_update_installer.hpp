#pragma once
// An installer for tests: keeps what it was given, with a failure a test can arm.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vl/platform/update_installer.hpp"

namespace vl::platform {

class FakeUpdateInstaller final : public UpdateInstaller {
 public:
  std::expected<void, std::string> install(std::span<const std::uint8_t> program) override;

  void fail_with(std::optional<std::string> text);
  // Every program installed, in order.
  std::vector<std::vector<std::uint8_t>> installed() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::vector<std::uint8_t>> installed_;
  std::optional<std::string> failure_;
};

}  // namespace vl::platform
