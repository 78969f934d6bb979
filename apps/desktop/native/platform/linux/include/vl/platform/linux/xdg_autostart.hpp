#pragma once
// The login item as an XDG autostart entry: "<config home>/autostart/<identifier>.desktop", where
// the config home is $XDG_CONFIG_HOME, else ~/.config. The entry runs the program's path, quoted
// as desktop entries quote arguments, so a path with blanks or quotes runs as it is.
//
// Enabled means: the file is there, is a desktop entry, is not Hidden, not switched off by the
// desktop's own start-up settings (X-GNOME-Autostart-enabled=false), and its command is exactly
// this program's path. An entry left behind by a copy of the program somewhere else is off, and
// enabling rewrites it. Enabling writes beside the file and renames, so the entry is whole or
// absent; disabling deletes it.

#include <filesystem>
#include <string>

#include "vl/platform/linux/desktop_exec.hpp"
#include "vl/platform/login_item.hpp"

namespace vl::platform {

class XdgAutostart final : public LoginItem {
 public:
  XdgAutostart(std::filesystem::path config_home, std::string identifier, std::string name, std::string program);
  // For the running program: the config home of the environment and the path it is started by
  // (the launcher beside /proc/self/exe when there is one, else /proc/self/exe).
  static XdgAutostart for_this_program(std::string identifier, std::string name);

  Result<bool> enabled() override;
  Result<void> enable() override;
  Result<void> disable() override;

  const std::filesystem::path& entry() const { return entry_; }

 private:
  std::filesystem::path entry_;
  std::string name_;
  std::string program_;
};

}  // namespace vl::platform
