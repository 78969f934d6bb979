#pragma once
// Start-up: what the program installs on the shell, in order, and `run`, which never returns.
//
// assemble() adds the nine plugins (single instance, deep links, "navigation-guard", link opener,
// shell, updater, process, login item, global shortcut), manages AppState, the dispatcher and the
// main window's state, and sets the setup hook, the window-event handler and the command handler.
// Parts of the program built elsewhere connect to what it installs: command bodies to the
// Dispatcher, their checks to ExitChecks. The recorder, the session commands and the lecture keys
// run on the Platform it is given (linux_platform() in the program, fakes in tests).

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "vl/capture/device_layer.hpp"
#include "vl/platform/keep_awake.hpp"
#include "vl/platform/shortcuts.hpp"

#include "vl/config/context.hpp"
#include "vl/recorder/capture_state.hpp"
#include "vl/shell/gtk.hpp"
#include "vl/shell/shell.hpp"

namespace vl::app {

// The program's own managed state: the capture state under its lock and the count of capture starts.
using AppState = recorder::RecorderState;

// The deep-link plugin's state: the program's own link schemes and the link it was last given.
struct DeepLinkState {
  std::vector<std::string> schemes;
  std::optional<std::string> current;
};

inline constexpr std::size_t kContextStack = 8'388'608;
inline constexpr const char* kNoContextThread = "unable to create thread with 8MiB stack";
inline constexpr const char* kRunFailed = "error while running Velmora";

// The system services a recording uses: the audio devices, the hold that keeps the computer awake
// and the global shortcuts (used on the main thread only).
struct Platform {
  std::unique_ptr<capture::DeviceLayer> devices;
  std::unique_ptr<platform::KeepAwake> keep_awake;
  std::unique_ptr<platform::GlobalShortcuts> shortcuts;
};

// PulseAudio, logind and X11 grabs (no shortcuts at all on Wayland or without a display).
Platform linux_platform();

shell::Builder assemble(Platform platform);

class Dispatcher;
// Connects the command bodies and record readers of the program's other parts to the dispatcher;
// the setup hook calls it.
void connect_bodies(Dispatcher& dispatcher);

// The shell's view of the built-in context: the configuration it reads, the pages served with their
// completed policy, and the allow-list of module and plugin commands.
shell::ShellContext shell_context(config::AppContext context);

// Runs `body` on a thread named "vl-context" with a stack of 8 MiB reserved (not committed), and
// waits for it to end. The error is "unable to create thread with 8MiB stack: {system error}".
std::expected<void, std::string> run_on_context_thread(std::function<void()> body);

// The program as run() builds it, before its event loop runs: the context on its thread, then the
// application on the GTK backend. The error is the fatal text.
shell::Result<shell::App> start(shell::gtk::GtkBackend** backend = nullptr);

// The program: builds the context, then the application on the GTK backend, then runs the event loop
// until the program is told to exit. Its own arguments are not read. Fatal failures write one line on
// the standard error stream and end the process with status 101.
[[noreturn]] void run();

}  // namespace vl::app
