#pragma once
// Installs an update by replacing the program's own file: the new program is written beside it in
// the same folder, with the old file's permissions, flushed to disk, renamed over the old name and
// the folder flushed, so a crash leaves either program whole. A folder the user cannot write to
// (a system-wide install) is refused with its reason; nothing is changed then.

#include <filesystem>

#include "vl/platform/update_installer.hpp"

namespace vl::platform {

class ProgramFileInstaller final : public UpdateInstaller {
 public:
  explicit ProgramFileInstaller(std::filesystem::path program);
  // For the running program: the file /proc/self/exe names at construction.
  static ProgramFileInstaller for_this_program();

  std::expected<void, std::string> install(std::span<const std::uint8_t> program) override;

 private:
  std::filesystem::path program_;
};

}  // namespace vl::platform
