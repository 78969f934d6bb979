#pragma once
// The program as the shell runs it: its plugins in order, its managed state, the setup hook, the
// window-event handler and the command table as the command handler, on any shell backend. The
// recorder, the session commands and the lecture keys run on the Platform it is given (the Linux
// services in the program, fakes in tests).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vl/app/deep_links.hpp"
#include "vl/app/single_instance.hpp"
#include "vl/capture/device_layer.hpp"
#include "vl/commands/secure_store.hpp"
#include "vl/config/context.hpp"
#include "vl/platform/keep_awake.hpp"
#include "vl/platform/login_item.hpp"
#include "vl/platform/program_process.hpp"
#include "vl/platform/shortcuts.hpp"
#include "vl/platform/update_installer.hpp"
#include "vl/platform/window_ops.hpp"
#include "vl/updater/fetch.hpp"
#include "vl/recorder/capture_state.hpp"
#include "vl/shell/shell.hpp"

namespace vl::app {

// The program's own managed state: the capture state under its lock and the count of capture starts.
using AppState = recorder::RecorderState;

// The system services a recording uses: the audio devices, the hold that keeps the computer awake
// and the global shortcuts (used on the main thread only). A shortcuts backend that must read its
// own events gets them delivered on the event loop by itself. And the overlays' window-system work
// (none: every window call of the island is refused).
// The pages' commands use the secret store (made at its first use) and the login item of the
// program's identifier; with neither given they answer that the system has none. The updater
// fetches over https and installs through the install step; without them its commands say so.
// The program's process gives the deep links the arguments it started with, and the restart after
// an update; without it the program started without a link and cannot restart.
struct Platform {
  std::unique_ptr<capture::DeviceLayer> devices;
  std::unique_ptr<platform::KeepAwake> keep_awake;
  std::unique_ptr<platform::GlobalShortcuts> shortcuts;
  std::unique_ptr<platform::WindowOps> windows;
  commands::DefaultSecretStore::Make secrets;
  std::function<std::unique_ptr<platform::LoginItem>(const std::string& identifier)> login_item;
  std::unique_ptr<updater::Fetcher> update_fetcher;
  std::unique_ptr<platform::UpdateInstaller> update_installer;
  std::shared_ptr<platform::ProgramProcess> process;
};

// When the pages get an event. The service's words only add to the lecture's transcript, which a
// hidden page does not draw: a hidden window gets them once it is shown, or before its next event
// of another kind. No page shows the service's acknowledgements (once a second while recording):
// every window gets the newest of them with its next event (a page keeps only the highest).
// Everything else goes at once.
shell::Delivery page_delivery(std::string_view event, std::string_view payload_json);

// `instance`: the instance this start claimed; none where it holds no channel.
shell::Builder assemble(Platform platform, std::shared_ptr<SingleInstance> instance = nullptr);
// The same program with only its first `count` plugins, and in place of the setup hook (which needs
// them all) one that only keeps the platform: what each plugin adds shows on its own.
shell::Builder assemble_first_plugins(Platform platform, std::shared_ptr<SingleInstance> instance, std::size_t count);

// The shell's view of the built-in context: the configuration it reads, the pages served with their
// completed policy, and the allow-list of module and plugin commands.
shell::ShellContext shell_context(config::AppContext context);

}  // namespace vl::app
