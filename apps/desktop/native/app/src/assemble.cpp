/*
 * Builds the shell's application builder from the platform services: a fixed list of plugins,
 * managed state, the window-event and command handlers, the event delivery rule and a setup step.
 * One shared Platform runs through it all: plugin closures and setup each move their own parts out
 * of it, so a part is gone once its taker has run. Setup counts on the plugins having run first,
 * since the deep-link listener needs the state of their deep-link row.
 */
#include "vl/app/assemble.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plugins.hpp"
#include "recorder_wiring.hpp"
#include "vl/app/command_table.hpp"
#include "vl/app/main_window.hpp"
#include "vl/app/services.hpp"
#include "vl/app/updates.hpp"
#include "vl/mascot/setup.hpp"
#include "vl/recorder/status.hpp"

namespace vl::app {

using shell::App;

namespace {

struct Plugin {
  const char* name;
  shell::Builder::PluginInstall install;
};

// The order is the program's: a second start must be caught before anything else runs.
std::vector<Plugin> plugins(const std::shared_ptr<Platform>& held, std::shared_ptr<SingleInstance> instance) {
  // Without a given instance the plugin still gets an object to attach to, one that holds no
  // channel.
  if (!instance) instance = std::make_shared<SingleInstance>();
  return {
      {"single-instance", [instance](App& app) { return install_single_instance(app, instance); }},
      {"deep-link",
       [held](App& app) {
         return install_deep_links(app, held->process ? held->process->start().args : std::vector<std::string>());
       }},
      {"navigation-guard", install_navigation_guard},
      {"opener", install_link_opener},
      {"shell", install_shell_links},
      {"updater",
       [held](App& app) {
         // Moves both parts out of the shared Platform, so this row can install the updater only
         // once.
         return install_updater(app, UpdaterParts{std::move(held->update_fetcher), std::move(held->update_installer)});
       }},
      {"process",
       [held](App& app) -> shell::Result<void> {
         install_process_plugin(app, held->process);
         return {};
       }},
      {"login-item",
       [held](App& app) -> shell::Result<void> {
         install_login_item(app, held->login_item);
         return {};
       }},
      {"global-shortcut", [held](App& app) { return install_global_shortcuts(app, std::move(held->shortcuts)); }},
  };
}

// Registers the first `count` plugins in list order: 2 gives single-instance and deep-link, 0
// gives none, and a count past the end gives all. State and handlers are added whatever the count.
shell::Builder with_plugins(const std::shared_ptr<Platform>& held, std::shared_ptr<SingleInstance> instance,
                            std::size_t count) {
  shell::Builder b;
  auto all = plugins(held, std::move(instance));
  for (std::size_t i = 0; i < all.size() && i < count; ++i) b.plugin(all[i].name, std::move(all[i].install));
  b.manage<AppState>().manage<MainWindowState>().manage<ExitChecks>().manage<Wiring>();
  b.on_window_event(on_window_event);
  b.invoke_handler([](App& app, shell::Invocation& call) { return dispatch(command_table(), app, call); });
  b.delivery(page_delivery);
  return b;
}

// What the plugins left of the platform, kept as long as the app.
struct PlatformHeld {
  std::shared_ptr<Platform> platform;
};

}  // namespace

// Matches the payload's opening text without parsing it. The comma is part of the match, so
// `{"type":"ack"}` alone, or a space after a colon, falls through to at_once.
shell::Delivery page_delivery(std::string_view event, std::string_view payload_json) {
  if (event != recorder::kSessionMessageEvent) return shell::Delivery::at_once;
  // The pages' form of a server message names its type first.
  if (payload_json.starts_with(R"({"type":"tokens",)")) return shell::Delivery::when_shown;
  if (payload_json.starts_with(R"({"type":"ack",)")) return shell::Delivery::with_next;
  return shell::Delivery::at_once;
}

shell::Builder assemble(Platform platform, std::shared_ptr<SingleInstance> instance) {
  auto held = std::make_shared<Platform>(std::move(platform));
  shell::Builder b = with_plugins(held, std::move(instance), SIZE_MAX);
  b.setup([held](App& app) -> shell::Result<void> {
    Platform& p = *held;
    std::unique_ptr<platform::WindowOps> windows = std::move(p.windows);
    // The island always receives a window-operations object, never null.
    if (!windows) windows = std::make_unique<platform::NoWindowOps>();
    auto post = [app](mascot::Delays::Task task) { return app.run_on_main(std::move(task)); };
    if (auto island = mascot::setup_island(app, std::move(windows), std::make_unique<mascot::ThreadDelays>(steady_clock(), post));
        !island) {
      // A failed island ends setup here, before the services and the recorder are installed.
      return island;
    }
    // The device pointer must be taken before the next line moves `p` away; afterwards `p.devices`
    // can no longer be relied on.
    app.manage<PlatformServices>(std::move(p.secrets), p.devices.get());
    install_recorder(app, std::move(p));
    listen_for_deep_links(app);
    connect_exit_checks(app);
    return {};
  });
  return b;
}

shell::Builder assemble_first_plugins(Platform platform, std::shared_ptr<SingleInstance> instance, std::size_t count) {
  auto held = std::make_shared<Platform>(std::move(platform));
  shell::Builder b = with_plugins(held, std::move(instance), count);
  b.setup([held](App& app) -> shell::Result<void> {
    // Setup here takes nothing out of the Platform, so managing it keeps the remaining parts alive
    // with the app.
    app.manage<PlatformHeld>(held);
    return {};
  });
  return b;
}

}  // namespace vl::app
