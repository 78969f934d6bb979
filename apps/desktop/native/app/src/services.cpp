#include "vl/app/services.hpp"

#include <string>
#include <utility>
#include <vector>

#include "vl/app/deep_links.hpp"
#include "vl/app/main_window.hpp"
#include "vl/commands/microphones.hpp"
#include "vl/json/writer.hpp"

namespace vl::app {

PlatformServices::PlatformServices(commands::DefaultSecretStore::Make make, capture::DeviceLayer* layer)
    : secrets(make ? std::move(make) : [] { return std::make_unique<platform::NoSecretStore>(); }), devices(layer) {}

namespace {

PlatformServices& services(shell::App& app) { return app.state<PlatformServices>(); }

}  // namespace

shell::Result<std::string> secure_get(shell::App& app, const std::string& key) {
  auto value = commands::secure_get(services(app).secrets, app.config().identifier, key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::string("null");
  std::string out;
  json::write_string(out, **value);
  return out;
}

shell::Result<void> secure_set(shell::App& app, const std::string& key, const std::string& value) {
  return commands::secure_set(services(app).secrets, app.config().identifier, key, value);
}

shell::Result<void> secure_delete(shell::App& app, const std::string& key) {
  return commands::secure_delete(services(app).secrets, app.config().identifier, key);
}

constexpr const char* kNoLoginItem = "start at login is not available on this system";

void install_login_item(shell::App& app, const MakeLoginItem& make) {
  app.manage<StartAtLogin>(StartAtLogin{make ? make(app.config().identifier) : nullptr});
}

namespace {

platform::LoginItem* login_item(shell::App& app) {
  auto* entry = app.try_state<StartAtLogin>();
  return entry ? entry->item.get() : nullptr;
}

}  // namespace

shell::Result<bool> login_item_get(shell::App& app) {
  auto* item = login_item(app);
  if (!item) return std::unexpected(std::string(kNoLoginItem));
  return item->enabled();
}

shell::Result<void> login_item_set(shell::App& app, bool on) {
  auto* item = login_item(app);
  if (!item) return std::unexpected(std::string(kNoLoginItem));
  return on ? item->enable() : item->disable();
}

// The App is held while the device work runs, and let go before the answer.
void microphones(shell::App& app, shell::Responder r) {
  commands::microphones(app.runtime(), *services(app).devices,
                        [app, r = std::move(r)](std::expected<std::string, std::string> listed) mutable {
                          app = shell::App();
                          listed ? r.ok(std::move(*listed)) : r.fail(listed.error());
                        });
}

void request_microphone(shell::App& app, shell::Responder r) {
  commands::request_microphone(app.runtime(), *services(app).devices, [app, r = std::move(r)](std::string answer) mutable {
    app = shell::App();
    r.ok(std::move(answer));
  });
}

void install_process_plugin(shell::App& app, std::shared_ptr<platform::ProgramProcess> process) {
  app.manage<BeforeRestart>();
  shell::Builder::add_plugin_command(
      app, "plugin:process|restart", [process](shell::App& a, shell::Invocation& call, const shell::UrlScope&) {
        // A recording starting, running or stopping is never cut off by a restart.
        if (auto* checks = a.try_state<ExitChecks>(); checks && checks->capture_idle) {
          auto idle = checks->capture_idle(a);
          if (!idle) return call.responder.fail(idle.error());
          if (!*idle) return call.responder.fail(kRecordingNoRestart);
        }
        if (!process) return call.responder.fail(kNoRestart);
        // The new program must find the instance channel free, or it would hand itself to us.
        // The link this program was started with was handled then; the new program starts without it.
        platform::ProgramStart next = process->start();
        if (auto* links = a.try_state<DeepLinkState>(); links && link_in_arguments(next.args, links->schemes)) {
          next.args.erase(next.args.begin() + 1);
        }
        auto& before = a.state<BeforeRestart>();
        if (before.release) before.release();
        std::string why = process->replace(next);
        // Still running: without the channel a later start would open a second program.
        if (before.take_back) before.take_back(a);
        call.responder.fail("restart: " + why);
      });
}

}  // namespace vl::app
