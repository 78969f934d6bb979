#pragma once
// The plugins the program installs on the shell with its own settings.

#include "vl/shell/shell.hpp"

namespace vl::app {

// On Linux the web form of the program's origin is real loopback, so the guard refuses it.
shell::Result<void> install_navigation_guard(shell::App& app);
// Manages DeepLinkState with the configuration's link schemes.
shell::Result<void> install_deep_links(shell::App& app);
// The one path of links that leave the program: clicked `_blank` links and the page's open_url
// call, both within the opener's scopes.
shell::Result<void> install_link_opener(shell::App& app);

}  // namespace vl::app
