#pragma once
// The plugins the program installs on the shell with its own settings.

#include <memory>
#include <string>
#include <vector>

#include "vl/app/assemble.hpp"
#include "vl/app/single_instance.hpp"
#include "vl/shell/shell.hpp"

namespace vl::app {

// On Linux the web form of the program's origin is real loopback, so the guard refuses it.
shell::Result<void> install_navigation_guard(shell::App& app);
// From the first turn of the event loop on, the later starts that `instance` hears reach
// on_second_instance (those heard before wait for it); a restart lets the channel go first.
shell::Result<void> install_single_instance(shell::App& app, std::shared_ptr<SingleInstance> instance);
// Manages DeepLinkState with the configuration's link schemes, the link of this start's arguments
// (`launch`) as the current one, and answers "plugin:deep-link|get_current".
shell::Result<void> install_deep_links(shell::App& app, const std::vector<std::string>& launch);
// The one path of links that leave the program: clicked `_blank` links and the page's open_url
// call, both within the opener's scopes.
shell::Result<void> install_link_opener(shell::App& app);
// The shell's link plugin: its page script in every webview, which sends clicked `_blank` links to
// the plugin's open operation "plugin:shell|open". The allow-list admits none of the plugin's
// commands (no page may start a program), so that call is always refused before any body could
// run, and the program carries none: such a link opens once, through the link opener.
shell::Result<void> install_shell_links(shell::App& app);
// The lecture keys: the system's global shortcuts with no chord held, their presses handed to
// on_lecture_key, and the registrar a recording takes and gives back its chords with.
shell::Result<void> install_global_shortcuts(shell::App& app, std::unique_ptr<platform::GlobalShortcuts> shortcuts);

}  // namespace vl::app
