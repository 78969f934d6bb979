/*
 * Switches starting at login on and off through one desktop entry in the user's autostart folder.
 * The entry on disk is the only record of the setting: enable writes it, disable unlinks it and
 * enabled reads it back. The Exec text ties it to this program, since enable writes the same text
 * that enabled compares.
 */
#include "vl/platform/linux/xdg_autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "desktop_entry.hpp"

namespace vl::platform {

namespace {

using desktop_entry::os_error;

std::filesystem::path default_config_home() {
  // A relative path is passed over like an unset one: "conf" leads to .config under HOME.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return x;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / ".config";
}

// An empty optional equals neither text, so a key without a value does not switch the entry off.
bool is_true(const std::optional<std::string>& v) { return v == "true"; }
bool is_false(const std::optional<std::string>& v) { return v == "false"; }

}  // namespace

XdgAutostart::XdgAutostart(std::filesystem::path config_home, std::string identifier, std::string name,
                           std::string program)
    : entry_(config_home / "autostart" / (identifier + ".desktop")), name_(std::move(name)), program_(std::move(program)) {}

XdgAutostart XdgAutostart::for_this_program(std::string identifier, std::string name) {
  return XdgAutostart(default_config_home(), std::move(identifier), std::move(name), desktop_entry::this_program());
}

LoginItem::Result<bool> XdgAutostart::enabled() {
  // A missing entry is off; so is one we cannot read or parse, which enabling replaces.
  auto exec = desktop_entry::read(entry_, "Exec");
  if (!exec || program_.empty()) return false;
  if (is_true(desktop_entry::read(entry_, "Hidden"))) return false;
  if (is_false(desktop_entry::read(entry_, "X-GNOME-Autostart-enabled"))) return false;
  // An entry that starts another path, say after the program moved, counts as off until enable
  // rewrites it.
  return *exec == desktop_exec(program_);
}

LoginItem::Result<void> XdgAutostart::enable() {
  if (program_.empty()) return std::unexpected(os_error(ENOENT));
  return desktop_entry::write(entry_, {{"Type", "Application"},
                                       {"Name", name_},
                                       {"Exec", desktop_exec(program_)},
                                       {"X-GNOME-Autostart-enabled", "true"}});
}

LoginItem::Result<void> XdgAutostart::disable() {
  // An entry already gone is success, so disabling twice is fine.
  if (::unlink(entry_.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace vl::platform
