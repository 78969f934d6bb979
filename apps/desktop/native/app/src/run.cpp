#include "vl/app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vl/app/dispatcher.hpp"
#include "vl/app/main_window.hpp"
#include "vl/assets/web.hpp"
#include "vl/config/allowlist.hpp"
#include "vl/config/assets.hpp"
#include "vl/json/convert.hpp"
#include "vl/json/reader.hpp"
#include "vl/shell/guard.hpp"
#include "vl/shell/gtk.hpp"
#include "vl/support/thread.hpp"

namespace vl::app {

using shell::App;
using shell::Builder;
using shell::Result;

namespace {

// The embedded pages, served by the configuration's rules: the fallbacks, the type by extension and
// the policy completed for each page.
class EmbeddedPages final : public shell::PageSource {
 public:
  EmbeddedPages(std::unique_ptr<config::AssetTable> table, std::string policy)
      : table_(std::move(table)), policy_(std::move(policy)) {}
  std::optional<shell::PageResponse> serve(std::string_view path) const override {
    auto served = config::serve(*table_, path, policy_);
    if (!served) return std::nullopt;
    return shell::PageResponse{std::string(served->mime), std::string(served->body.begin(), served->body.end()),
                               std::move(served->policy)};
  }

 private:
  std::unique_ptr<config::AssetTable> table_;
  std::string policy_;
};

// Every call comes from a page the program serves: the shell answers no other origin at all.
class AllowListGate final : public shell::CommandGate {
 public:
  explicit AllowListGate(config::CommandAllowList list) : list_(std::move(list)) {}
  Result<shell::UrlScope> check(std::string_view key, std::string_view window) const override {
    auto scopes = list_.check(key, config::CallOrigin{window, true});
    if (!scopes) return std::unexpected(scopes.error().text);
    shell::UrlScope out{scopes->global.allow, scopes->global.deny};
    for (const auto& s : scopes->command) {
      out.allow.insert(out.allow.end(), s.allow.begin(), s.allow.end());
      out.deny.insert(out.deny.end(), s.deny.begin(), s.deny.end());
    }
    return out;
  }

 private:
  config::CommandAllowList list_;
};

bool permitted(const shell::UrlScope& scope, std::string_view url) {
  config::CommandScopes scopes;
  scopes.global = config::Scope{scope.allow, scope.deny};
  return config::url_permitted(scopes, url);
}

// A text list at `path` (member names) inside a plugin's JSON settings; empty when absent.
std::vector<std::string> text_list(std::string_view json, std::initializer_list<std::string_view> path) {
  std::vector<std::string> out;
  auto doc = json::read(json);
  if (!doc) return out;
  std::optional<json::Value> at = doc->root();
  for (std::string_view key : path) {
    std::optional<json::Value> next;
    if (at->kind() == json::Kind::object) {
      for (auto [k, v] : at->members()) {
        if (k == key) next = v;
      }
    }
    if (!next) return out;
    at = next;
  }
  if (at->kind() == json::Kind::string) {
    out.emplace_back(at->as_string());
  } else if (at->kind() == json::Kind::array) {
    for (json::Value v : at->elements()) {
      if (v.kind() == json::Kind::string) out.emplace_back(v.as_string());
    }
  }
  return out;
}

Result<void> install_navigation_guard(App& app) {
  // On Linux the web form of the program's origin is real loopback, so the backend's guard refuses it.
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

// The one path of links that leave the program: the opener's scopes decide, the platform opens.
Result<void> install_link_opener(App& app) {
  Builder::set_link_opener(app, [](App& a, std::string_view label, std::string_view url) {
    // A clicked link passes the same scopes as the page's own open_url call would.
    auto scope = a.allowed("plugin:opener|open_url", label);
    if (scope && permitted(*scope, url)) (void)a.open_uri(std::string(url));
  });
  Builder::add_plugin_command(app, "plugin:opener|open_url", [](App& a, shell::Invocation& call, const shell::UrlScope& scope) {
    std::string url;
    const auto* text = std::get_if<std::string>(&call.args);
    auto doc = text ? json::read(*text) : std::expected<json::Document, std::string>(std::unexpected(std::string()));
    bool found = false;
    if (doc && doc->root().kind() == json::Kind::object) {
      for (auto [k, v] : doc->root().members()) {
        if (k == "url" && v.kind() == json::Kind::string) {
          url = std::string(v.as_string());
          found = true;
        }
      }
    }
    if (!found) {
      call.responder.fail("invalid args `url` for command `open_url`: command open_url missing required key url");
      return;
    }
    if (!permitted(scope, url)) {
      call.responder.fail("Not allowed to open url " + url);
      return;
    }
    auto opened = a.open_uri(url);
    opened ? call.responder.ok_null() : call.responder.fail(opened.error());
  });
  return {};
}

void connect_exit_checks(App& app) {
  app.state<ExitChecks>().capture_idle = [](App& a) -> Result<bool> {
    auto guard = a.state<AppState>().capture.lock();
    if (!guard) return std::unexpected(guard.error());
    return std::holds_alternative<recorder::CaptureIdle>(**guard);
  };
}

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

void* context_thread(void* arg) {
  auto* body = static_cast<std::function<void()>*>(arg);
  set_current_thread_name("vl-context");
  (*body)();
  return nullptr;
}

}  // namespace

void connect_bodies(Dispatcher&) {
  // The bodies owned by the recorder, the commands, the island, the panel and the freeze window
  // connect here, one line each, as those parts land: connect("capture_start", ...), and their
  // record readers with connect_record("CaptureOptions", ...), "LectureKeys" and "Spot".
}

Builder assemble() {
  Builder b;
  // The order is the program's: a second start must be caught before anything else runs.
  b.plugin("single-instance")
      .plugin("deep-link", install_deep_links)
      .plugin("navigation-guard", install_navigation_guard)
      .plugin("opener", install_link_opener)
      .plugin("shell")
      .plugin("updater")
      .plugin("process")
      .plugin("login-item")
      .plugin("global-shortcut");
  b.manage<AppState>().manage<Dispatcher>().manage<MainWindowState>().manage<ExitChecks>();
  b.setup([](App& app) -> Result<void> {
    connect_exit_checks(app);
    connect_bodies(app.state<Dispatcher>());
    return {};
  });
  b.on_window_event(on_window_event);
  b.invoke_handler([](App& app, shell::Invocation& call) { return app.state<Dispatcher>().dispatch(app, call); });
  return b;
}

shell::ShellContext shell_context(config::AppContext context) {
  shell::ShellContext out;
  const config::Config& c = context.config;
  out.config.product_name = c.product_name;
  out.config.version = c.version;
  out.config.identifier = c.identifier;
  for (const auto& w : c.windows) {
    shell::WindowSpec spec;
    spec.label = w.label;
    spec.page = w.page;
    spec.title = w.title;
    spec.inner_size = {static_cast<double>(w.inner_size.width), static_cast<double>(w.inner_size.height)};
    if (w.min_inner_size.width || w.min_inner_size.height) {
      spec.min_inner_size = shell::LogicalSize{static_cast<double>(w.min_inner_size.width), static_cast<double>(w.min_inner_size.height)};
    }
    spec.visible = w.visible;
    out.config.windows.push_back(std::move(spec));
  }
  if (const auto* p = c.plugin("deep-link")) out.config.deep_link_schemes = text_list(p->json, {"desktop", "schemes"});
  if (const auto* p = c.plugin("updater")) {
    out.config.updater_endpoints = text_list(p->json, {"endpoints"});
    auto key = text_list(p->json, {"pubkey"});
    if (!key.empty()) out.config.updater_pubkey = key.front();
  }
  out.pages = std::make_shared<EmbeddedPages>(std::move(context.assets), c.csp);
  out.gate = std::make_shared<AllowListGate>(std::move(context.allow_list));
  return out;
}

std::expected<void, std::string> run_on_context_thread(std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread, &body);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(kNoContextThread) + ": " + std::strerror(rc));
  pthread_join(thread, nullptr);
  return {};
}

shell::Result<App> start(shell::gtk::GtkBackend** backend_out) {
  std::optional<std::expected<config::AppContext, std::string>> built;
  auto started = run_on_context_thread([&] {
    try {
      built = config::context_entry(assets::web());
    } catch (const std::exception& e) {
      built = std::unexpected(std::string(e.what()));
    } catch (...) {
      built = std::unexpected(std::string("unknown failure"));
    }
  });
  if (!started) return std::unexpected(started.error());
  if (!built || !*built) {
    return std::unexpected("building the application context failed: " + (built ? built->error() : std::string()));
  }
  auto backend = shell::gtk::GtkBackend::open();
  if (!backend) return std::unexpected(std::string(kRunFailed) + ": " + backend.error());
  if (backend_out) *backend_out = backend->get();
  auto app = assemble().build(std::move(*backend), shell_context(std::move(**built)));
  if (!app) return std::unexpected(std::string(kRunFailed) + ": " + app.error());
  return app;
}

void run() {
  auto app = start();
  if (!app) fatal(app.error());
  std::exit(app->run());
}

}  // namespace vl::app
