#pragma once
// The program as the desktop's handler of its link scheme: a desktop entry in the user's
// applications folder ($XDG_DATA_HOME/applications, else ~/.local/share/applications) named after
// the identifier, with MimeType x-scheme-handler/<scheme> and Exec running this program's path with
// the link ("%u"). Written when it is missing or names another path or scheme; left alone otherwise.
// The entry alone makes no handler: the desktop's link opener (GIO, xdg-open) finds one in the
// MIME caches or the user's defaults. So the entry is also made the default for the scheme in the
// user's $XDG_CONFIG_HOME/mimeapps.list (else ~/.config), as `xdg-mime default` would, keeping
// everything else that file holds.

#include <expected>
#include <filesystem>
#include <string>

namespace vl::platform {

struct SchemeHandler {
  std::filesystem::path data_home;
  std::string identifier;
  std::string name;
  std::string program;
  std::string scheme;
  // Where mimeapps.list is; none, no default is written.
  std::filesystem::path config_home;

  std::filesystem::path entry() const;
  // True when the entry or the default was written now; the error is the system's text, or
  // that mimeapps.list cannot be read (it is then left as it is).
  std::expected<bool, std::string> ensure() const;

  // For the running program, in the environment's data folder; the entry runs the launcher beside
  // this program's file when there is one, else this program.
  static SchemeHandler for_this_program(std::string identifier, std::string name, std::string scheme);
};

}  // namespace vl::platform
