#include "vl/app/assemble.hpp"

#include <memory>

#include "plugins.hpp"
#include "recorder_wiring.hpp"
#include "vl/app/command_table.hpp"
#include "vl/app/main_window.hpp"
#include "vl/app/services.hpp"
#include "vl/app/updates.hpp"
#include "vl/mascot/setup.hpp"

namespace vl::app {

using shell::App;


shell::Builder assemble(Platform platform) {
  shell::Builder b;
  auto held = std::make_shared<Platform>(std::move(platform));
  // The order is the program's: a second start must be caught before anything else runs.
  b.plugin("single-instance")
      .plugin("deep-link", install_deep_links)
      .plugin("navigation-guard", install_navigation_guard)
      .plugin("opener", install_link_opener)
      .plugin("shell")
      .plugin("updater",
              [held](App& app) {
                return install_updater(app, UpdaterParts{std::move(held->update_fetcher), std::move(held->update_installer)});
              })
      .plugin("process", [](App& app) -> shell::Result<void> {
        install_service_plugin_commands(app, ProgramStart::of_this_process());
        return {};
      })
      .plugin("login-item")
      .plugin("global-shortcut");
  b.manage<AppState>().manage<MainWindowState>().manage<ExitChecks>().manage<Wiring>();
  b.setup([held](App& app) -> shell::Result<void> {
    Platform& p = *held;
    std::unique_ptr<platform::WindowOps> windows = std::move(p.windows);
    if (!windows) windows = std::make_unique<platform::NoWindowOps>();
    auto post = [app](mascot::Delays::Task task) { return app.run_on_main(std::move(task)); };
    if (auto island = mascot::setup_island(app, std::move(windows), std::make_unique<mascot::ThreadDelays>(steady_clock(), post));
        !island) {
      return island;
    }
    app.manage<PlatformServices>(std::move(p.secrets), p.login_item ? p.login_item(app.config().identifier) : nullptr,
                                 p.devices.get());
    install_recorder(app, std::move(p));
    listen_for_deep_links(app);
    connect_exit_checks(app);
    return {};
  });
  b.on_window_event(on_window_event);
  b.invoke_handler([](App& app, shell::Invocation& call) { return dispatch(command_table(), app, call); });
  return b;
}

}  // namespace vl::app
