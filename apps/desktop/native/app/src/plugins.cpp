#include "plugins.hpp"

#include <string>

#include "vl/app/assemble.hpp"
#include "vl/config/allowlist.hpp"
#include "vl/json/reader.hpp"
#include "vl/shell/guard.hpp"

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

// The `url` member of open_url's arguments.
std::optional<std::string> url_argument(const shell::Args& args) {
  const auto* text = std::get_if<std::string>(&args);
  if (!text) return std::nullopt;
  auto doc = json::read(*text);
  if (!doc || doc->root().kind() != json::Kind::object) return std::nullopt;
  std::optional<std::string> url;
  for (auto [k, v] : doc->root().members()) {
    if (k == "url" && v.kind() == json::Kind::string) url = std::string(v.as_string());
  }
  return url;
}

}  // namespace

Result<void> install_navigation_guard(App& app) {
  Builder::add_navigation_hook(app, [](std::string_view url) {
    auto parsed = shell::parse_url(url);
    return parsed && shell::allow_navigation_on_linux(*parsed);
  });
  return {};
}

Result<void> install_deep_links(App& app) {
  app.manage<DeepLinkState>(DeepLinkState{app.config().deep_link_schemes, std::nullopt});
  return {};
}

Result<void> install_link_opener(App& app) {
  Builder::set_link_opener(app, [](App& a, std::string_view label, std::string_view url) {
    // A clicked link passes the same scopes as the page's own open_url call would.
    auto scope = a.allowed("plugin:opener|open_url", label);
    if (scope && permitted(*scope, url)) (void)a.open_uri(std::string(url));
  });
  Builder::add_plugin_command(app, "plugin:opener|open_url", [](App& a, shell::Invocation& call, const shell::UrlScope& scope) {
    auto url = url_argument(call.args);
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

}  // namespace vl::app
