#pragma once
// The program's platform services as the page commands and the shell's plugin commands reach them:
// the secure store, the login item, the microphones, the deep-link plugin's current link and the
// program's restart.
//
// Threading: the bodies run where their command rows run them (the secure store on the main
// thread, the others as tasks; the microphones hand their device work on and answer from there);
// the services themselves are thread-safe.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vl/capture/device_layer.hpp"
#include "vl/commands/secure_store.hpp"
#include "vl/platform/login_item.hpp"
#include "vl/platform/program_process.hpp"
#include "vl/shell/shell.hpp"

namespace vl::app {

// No secret store given: every secure-store command says the store cannot be reached.
struct PlatformServices {
  PlatformServices(commands::DefaultSecretStore::Make secrets, capture::DeviceLayer* devices);
  commands::DefaultSecretStore secrets;
  capture::DeviceLayer* devices;  // the recorder's, which outlives the commands
};

// The login-item plugin's entry for the program's identifier. None (no plugin, or a system without
// one): the login-item commands say it is not available.
struct StartAtLogin {
  std::unique_ptr<platform::LoginItem> item;
};
using MakeLoginItem = std::function<std::unique_ptr<platform::LoginItem>(const std::string& identifier)>;
void install_login_item(shell::App& app, const MakeLoginItem& make);

// The JSON answer (a string or null), or the error text.
shell::Result<std::string> secure_get(shell::App& app, const std::string& key);
shell::Result<void> secure_set(shell::App& app, const std::string& key, const std::string& value);
shell::Result<void> secure_delete(shell::App& app, const std::string& key);

shell::Result<bool> login_item_get(shell::App& app);
shell::Result<void> login_item_set(shell::App& app, bool on);

// Both return at once and answer `r` from the blocking pool: the JSON list or the runtime's text;
// "granted" or "denied" as a JSON string.
void microphones(shell::App& app, shell::Responder r);
void request_microphone(shell::App& app, shell::Responder r);

// What runs just before the program replaces itself (the instance channel let go), and what undoes
// it when the new run could not be started (the channel taken back, so later starts still hand over).
struct BeforeRestart {
  std::function<void()> release;
  std::function<void(shell::App&)> take_back;
};

inline constexpr std::string_view kRecordingNoRestart = "the program cannot restart while a lecture records";
inline constexpr std::string_view kNoRestart = "the program cannot restart on this system";

// "plugin:process|restart" (the shell answers the version). The restart is refused while a recording
// starts, runs or stops; otherwise it lets the instance channel go (BeforeRestart) and runs the
// program's file again in this process's place with its arguments, less the link it was started
// with (handled already); it answers only when that failed, with the system's reason, once the
// channel is taken back. Without a
// process (a system without a backend for it) it is refused once nothing records.
void install_process_plugin(shell::App& app, std::shared_ptr<platform::ProgramProcess> process);

}  // namespace vl::app
