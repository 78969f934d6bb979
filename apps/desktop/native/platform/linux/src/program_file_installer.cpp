/*
 * Replaces the program's file with new bytes and keeps its mode. The bytes go to a temporary file
 * in the same folder, which is synced and then renamed over the program, so a failure before the
 * rename leaves the installed file as it was. A process already running from the old file keeps
 * it, since the rename changes what the name points to and not the old contents.
 */
#include "vl/platform/linux/program_file_installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vl::platform {

namespace {

std::string refusal(std::string_view what, const std::filesystem::path& path, int code) {
  return "the update cannot be installed: " + std::string(what) + " " + path.string() + ": " + std::strerror(code) +
         " (os error " + std::to_string(code) + ")";
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

ProgramFileInstaller::ProgramFileInstaller(std::filesystem::path program) : program_(std::move(program)) {}

ProgramFileInstaller ProgramFileInstaller::for_this_program() {
  std::error_code ec;
  // If the link cannot be read the path is empty, and install() then stops at its stat().
  return ProgramFileInstaller(std::filesystem::read_symlink("/proc/self/exe", ec));
}

std::expected<void, std::string> ProgramFileInstaller::install(std::span<const std::uint8_t> program) {
  const auto folder = program_.parent_path();
  struct stat old {};
  if (::stat(program_.c_str(), &old) != 0) return std::unexpected(refusal("reading", program_, errno));

  // The same folder means the same file system, which rename() needs. mkstemp() fills in the six
  // X's in place, so this string then holds the real name.
  std::string staged = (folder / ("." + program_.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkstemp(staged.data());
  if (fd < 0) return std::unexpected(refusal("writing in", folder, errno));
  auto fail = [&](std::string_view what, const std::filesystem::path& path) {
    const int code = errno;
    ::close(fd);
    ::unlink(staged.c_str());
    return std::unexpected(refusal(what, path, code));
  };
  if (!write_all(fd, program)) return fail("writing", staged);
  // mkstemp() creates the file as 0600, which could not be executed. The mask drops the file type
  // and keeps the rest: 0100755 gives 0755.
  if (::fchmod(fd, old.st_mode & 07777) != 0) return fail("writing", staged);
  if (::fsync(fd) != 0) return fail("writing", staged);
  // This does not go through fail(), which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(staged.c_str());
    return std::unexpected(refusal("writing", staged, code));
  }
  if (::rename(staged.c_str(), program_.c_str()) != 0) {
    const int code = errno;
    ::unlink(staged.c_str());
    return std::unexpected(refusal("replacing", program_, code));
  }
  // The rename is on disk only once its folder is.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace vl::platform
