#pragma once
// Start-up on the real context and the GTK backend, and `run`, which never returns.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "vl/app/assemble.hpp"
#include "vl/shell/gtk.hpp"
#include "vl/shell/shell.hpp"

namespace vl::app {

inline constexpr std::size_t kContextStack = 8'388'608;
inline constexpr const char* kNoContextThread = "unable to create thread with 8MiB stack";
inline constexpr const char* kRunFailed = "error while running Velmora";

// PulseAudio, logind and X11 grabs (no shortcuts at all on Wayland or without a display), and the
// program's process as /proc shows it.
Platform linux_platform();

// Runs `body` on a thread named "vl-context" with a stack of 8 MiB reserved (not committed), and
// waits for it to end. The error is "unable to create thread with 8MiB stack: {system error}".
std::expected<void, std::string> run_on_context_thread(std::function<void()> body);

// What a program built around start-up hands it in place of the program's own: another embedded
// asset table, and a last change to the shell context before the application is built. The
// program itself starts with neither.
struct StartWith {
  const config::AssetData* assets = nullptr;
  std::function<void(shell::ShellContext&)> adjust;
  // A last change to the system services (linux_platform()) the program is assembled on.
  std::function<void(Platform&)> platform;
};

// The program as run() builds it, before its event loop runs: the context on its thread, then the
// application on the GTK backend. The error is the fatal text.
shell::Result<shell::App> start(shell::gtk::GtkBackend** backend = nullptr, StartWith with = {});

// The program: builds the context, then the application on the GTK backend, then runs the event loop
// until the program is told to exit, and ends with end_process. Its own arguments are not read. Fatal
// failures write one line on the standard error stream and end the process with status 101.
[[noreturn]] void run();

// Ends the process with `code` once the event loop has returned. The runtime's workers, the capture
// and the webview's threads still run then (a session may be reconnecting), so the process ends
// without destroying static objects they may be using: the output streams are flushed, the
// at_quick_exit handlers run, and the process ends. (Under the address sanitizer the leak check
// runs first, as it would at exit.)
[[noreturn]] void end_process(int code);

}  // namespace vl::app
