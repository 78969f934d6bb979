/*
 * Writes and reads key files holding a "Desktop Entry" group, and quotes a program path for use as
 * a command in them. Writing builds the whole text in memory, puts it in a neighbouring ".new"
 * file and renames that over the target, so a reader meets the old entry or the new one. Reading
 * loads the file afresh each time; no state is kept between calls.
 */
#include "desktop_entry.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <memory>

#include "vl/platform/linux/program_files.hpp"

namespace vl::platform::desktop_entry {

namespace {

constexpr const char* kGroup = "Desktop Entry";

struct KeyFileFree {
  void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    // EINTR means a signal came before any byte was written, so the same bytes are tried again. A
    // short write moves on instead: 4 of 10 bytes written leaves 6 to go.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string this_program() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::string();
  // Links and the autostart go through the launcher, which hands them to a running instance
  // without loading the program.
  const auto launcher = self.parent_path() / kLauncherFile;
  if (launcher != self && ::access(launcher.c_str(), X_OK) == 0) return launcher.string();
  return self.string();
}

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

std::expected<void, std::string> write(const std::filesystem::path& file,
                                       const std::vector<std::pair<std::string, std::string>>& keys) {
  KeyFile k(g_key_file_new());
  for (const auto& [key, value] : keys) g_key_file_set_string(k.get(), kGroup, key.c_str(), value.c_str());
  gsize length = 0;
  std::unique_ptr<gchar, decltype(&g_free)> text(g_key_file_to_data(k.get(), &length, nullptr), g_free);

  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  const std::string temp = file.string() + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_error(errno));
  bool written = write_all(fd, text.get(), length) && ::fsync(fd) == 0;
  // Saved at once, because close() and unlink() may overwrite errno.
  int code = errno;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
    // With the bytes written and synced, the failure was the rename's, so its errno replaces the
    // saved one.
    if (written) code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error(code));
  }
  return {};
}

std::optional<std::string> read(const std::filesystem::path& file, const std::string& key) {
  KeyFile k(g_key_file_new());
  if (!g_key_file_load_from_file(k.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
  gchar* value = g_key_file_get_string(k.get(), kGroup, key.c_str(), nullptr);
  // Null stands for a missing group as well as a missing key.
  if (!value) return std::nullopt;
  std::string out = value;
  g_free(value);
  return out;
}

}  // namespace vl::platform::desktop_entry

namespace vl::platform {

std::string desktop_exec(const std::string& program) {
  std::string out = "\"";
  for (char c : program) {
    // For example, /opt/a$b 5% becomes "/opt/a\$b 5%%", with the surrounding quotes part of the
    // result.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';  // a literal percent sign, not a field code
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace vl::platform
