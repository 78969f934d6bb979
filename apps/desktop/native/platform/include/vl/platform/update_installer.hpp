#pragma once
// The last step of an update: putting the new program, already verified, where the running one
// starts from, so that the next start runs it. It is whole or not there at all: a failed install
// leaves the old program as it was.
//
// Threading: any thread, one call at a time; it blocks while it writes.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace vl::platform {

class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  // The error is a text for the student, with the system's reason.
  virtual std::expected<void, std::string> install(std::span<const std::uint8_t> program) = 0;
};

}  // namespace vl::platform
