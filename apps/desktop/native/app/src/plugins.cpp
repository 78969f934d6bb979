/*
 * Connects the program's plugins to the shell: navigation rules, single instance, deep links, link
 * opening and the lecture keys. A page's call arrives as JSON text, gives up one string argument
 * and is answered through the call's responder. A clicked link and a page's open_url call meet the
 * same scope check before anything is opened. The callbacks share state kept on the App: the
 * restart command uses BeforeRestart, and install_recorder reads ShortcutKeysHeld, so the
 * shortcuts must be installed before the recorder.
 */
#include "plugins.hpp"

#include <string>

#include "recorder_wiring.hpp"
#include "vl/app/assemble.hpp"
#include "vl/app/services.hpp"
#include "vl/commands/session_commands.hpp"
#include "vl/config/allowlist.hpp"
#include "vl/json/reader.hpp"
#include "vl/mascot/island.hpp"
#include "vl/shell/guard.hpp"
#include "vl/shell/link_script.hpp"

namespace vl::app {

using shell::App;
using shell::Builder;
using shell::Result;

namespace {

bool permitted(const shell::UrlScope& scope, std::string_view url) {
  config::CommandScopes scopes;
  scopes.global = config::Scope{scope.allow, scope.deny};
  return config::url_permitted(scopes, url);
}

// A text member of a plugin command's arguments.
std::optional<std::string> text_argument(const shell::Args& args, std::string_view name) {
  const auto* text = std::get_if<std::string>(&args);
  if (!text) return std::nullopt;
  auto doc = json::read(*text);
  if (!doc || doc->root().kind() != json::Kind::object) return std::nullopt;
  std::optional<std::string> found;
  // The loop runs on after a match, so of several string members with this name the last one
  // counts; a member of another kind is passed over, and {"url": 5} gives nullopt.
  for (auto [k, v] : doc->root().members()) {
    if (k == name && v.kind() == json::Kind::string) found = std::string(v.as_string());
  }
  return found;
}

}  // namespace

Result<void> install_navigation_guard(App& app) {
  Builder::add_navigation_hook(app, [](std::string_view url) {
    // An address that cannot be parsed is refused.
    auto parsed = shell::parse_url(url);
    return parsed && shell::allow_navigation_on_linux(*parsed);
  });
  return {};
}

Result<void> install_single_instance(App& app, std::shared_ptr<SingleInstance> instance) {
  app.manage<BeforeRestart>();
  // Both callbacks share ownership of the instance. The restart command calls release before it
  // replaces the program, and take_back when that failed and this process goes on.
  app.state<BeforeRestart>().release = [instance] { instance->release(); };
  app.state<BeforeRestart>().take_back = [instance](App& a) { instance->take_back(a); };
  instance->attach(app);
  return {};
}

Result<void> install_deep_links(App& app, const std::vector<std::string>& launch) {
  app.manage<DeepLinkState>(DeepLinkState{app.config().deep_link_schemes, std::nullopt});
  record_launch_link(app, launch);
  Builder::add_plugin_command(app, "plugin:deep-link|get_current", [](App& a, shell::Invocation& call, const shell::UrlScope&) {
    call.responder.ok(current_links_json(a));
  });
  return {};
}

Result<void> install_link_opener(App& app) {
  Builder::set_link_opener(app, [](App& a, std::string_view label, std::string_view url) {
    // A clicked link passes the same scopes as the page's own open_url call would.
    auto scope = a.allowed("plugin:opener|open_url", label);
    // A click has no responder to answer, so a missing scope, a refused address and a failed
    // opening all end silently.
    if (scope && permitted(*scope, url)) (void)a.open_uri(std::string(url));
  });
  Builder::add_plugin_command(app, "plugin:opener|open_url", [](App& a, shell::Invocation& call, const shell::UrlScope& scope) {
    auto url = text_argument(call.args, "url");
    // Arguments that are not JSON text, a missing url and a url that is no string all end in this
    // one message.
    if (!url) {
      call.responder.fail("invalid args `url` for command `open_url`: command open_url missing required key url");
      return;
    }
    if (!permitted(scope, *url)) {
      call.responder.fail("Not allowed to open url " + *url);
      return;
    }
    auto opened = a.open_uri(*url);
    opened ? call.responder.ok_null() : call.responder.fail(opened.error());
  });
  return {};
}

Result<void> install_shell_links(App& app) {
  Builder::add_page_script(app, std::string(shell::kShellLinkScript));
  return {};
}

Result<void> install_global_shortcuts(App& app, std::unique_ptr<platform::GlobalShortcuts> shortcuts) {
  if (!shortcuts) return std::unexpected(std::string("no global shortcuts"));
  auto held = std::make_shared<ShortcutKeys>();
  held->shortcuts = std::move(shortcuts);
  // The registrar keeps a reference to the shortcuts, which ShortcutKeys declares first and so
  // destroys last. The inner lambda may take work by reference because the call waits for the main
  // thread; false means the work could not be run there.
  held->registrar = std::make_unique<keys::KeyRegistrar>(*held->shortcuts, [app](const std::function<void()>& work) {
    return app.run_on_main_wait([&work] { work(); }).has_value();
  });
  // The handler must not capture held: the shortcuts inside it would then keep their own owner
  // alive.
  held->shortcuts->set_handler([app](const platform::Chord& chord, bool pressed) {
    auto emit = [app](std::string_view event, std::string payload) { (void)app.emit(event, std::move(payload)); };
    auto to_mascot = [app](std::string_view event, std::string) { (void)mascot::emit_to_mascot(app, event); };
    commands::on_lecture_key(capture(app), emit, to_mascot, chord, pressed);
  });
  app.manage<ShortcutKeysHeld>(ShortcutKeysHeld{std::move(held)});
  return {};
}

}  // namespace vl::app
