#include "vl/platform/linux/xdg_autostart.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vl::platform {

namespace {

constexpr const char* kGroup = "Desktop Entry";

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

struct KeyFileFree {
  void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

std::filesystem::path default_config_home() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return x;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / ".config";
}

std::string this_program() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string autostart_exec(const std::string& program) {
  std::string out = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

XdgAutostart::XdgAutostart(std::filesystem::path config_home, std::string identifier, std::string name,
                           std::string program)
    : entry_(config_home / "autostart" / (identifier + ".desktop")), name_(std::move(name)), program_(std::move(program)) {}

XdgAutostart XdgAutostart::for_this_program(std::string identifier, std::string name) {
  return XdgAutostart(default_config_home(), std::move(identifier), std::move(name), this_program());
}

LoginItem::Result<bool> XdgAutostart::enabled() {
  KeyFile file(g_key_file_new());
  GError* error = nullptr;
  if (!g_key_file_load_from_file(file.get(), entry_.c_str(), G_KEY_FILE_NONE, &error)) {
    // A missing entry is off; one we cannot read or parse is off as well, and enabling replaces it.
    g_error_free(error);
    return false;
  }
  auto boolean = [&](const char* key, bool absent) {
    GError* e = nullptr;
    gboolean v = g_key_file_get_boolean(file.get(), kGroup, key, &e);
    if (e) {
      g_error_free(e);
      return absent;
    }
    return v != FALSE;
  };
  if (boolean("Hidden", false) || !boolean("X-GNOME-Autostart-enabled", true)) return false;
  gchar* exec = g_key_file_get_string(file.get(), kGroup, "Exec", nullptr);
  bool ours = exec && !program_.empty() && autostart_exec(program_) == exec;
  g_free(exec);
  return ours;
}

LoginItem::Result<void> XdgAutostart::enable() {
  if (program_.empty()) return std::unexpected(os_error(ENOENT));
  KeyFile file(g_key_file_new());
  g_key_file_set_string(file.get(), kGroup, "Type", "Application");
  g_key_file_set_string(file.get(), kGroup, "Name", name_.c_str());
  g_key_file_set_string(file.get(), kGroup, "Exec", autostart_exec(program_).c_str());
  g_key_file_set_boolean(file.get(), kGroup, "X-GNOME-Autostart-enabled", TRUE);
  gsize length = 0;
  gchar* text = g_key_file_to_data(file.get(), &length, nullptr);
  std::unique_ptr<gchar, decltype(&g_free)> owned(text, g_free);

  std::error_code ec;
  std::filesystem::create_directories(entry_.parent_path(), ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  const std::string temp = entry_.string() + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_error(errno));
  bool written = write_all(fd, text, length) && ::fsync(fd) == 0;
  int code = errno;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), entry_.c_str()) != 0) {
    if (written) code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error(code));
  }
  return {};
}

LoginItem::Result<void> XdgAutostart::disable() {
  if (::unlink(entry_.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace vl::platform
