#include "vl/app/run.hpp"

#include <pthread.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <glib-unix.h>
#include <glib.h>

#include "vl/app/dispatcher.hpp"
#include "vl/app/main_window.hpp"
#include "vl/assets/web.hpp"
#include "vl/capture/pulse/pulse_layer.hpp"
#include "vl/commands/session_commands.hpp"
#include "vl/config/allowlist.hpp"
#include "vl/config/assets.hpp"
#include "vl/json/convert.hpp"
#include "vl/json/reader.hpp"
#include "vl/platform/linux/logind_keep_awake.hpp"
#include "vl/platform/linux/x11_shortcuts.hpp"
#include "vl/recorder/live_session.hpp"
#include "vl/recorder/options.hpp"
#include "vl/recorder/start.hpp"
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

// What the recorder and the session commands are given: the platform's services, the key registrar
// over its shortcuts, and the recorder's view of the shell. Holds App handles, which the shell's
// shutdown releases with the rest of the managed state.
// The recorder's own threads (the stops, which nobody joins): counted, so that the program exits
// only once every stop has finished and the services a stop still uses stay until then.
class StopThreads {
 public:
  capture::ThreadSpawner spawner() {
    return [this, spawn = recorder::default_thread_spawner()](std::string name, std::function<void()> body) {
      enter();
      auto thread = spawn(std::move(name), [this, body = std::move(body)]() mutable {
        body();
        body = nullptr;  // what the stop held goes before the count says it is done
        leave();
      });
      if (!thread) leave();
      return thread;
    };
  }
  bool none() {
    std::lock_guard lock(mutex_);
    return running_ == 0;
  }
  void wait_none() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  void enter() {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) done_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable done_;
  int running_ = 0;
};

// The app as the recorder's emitters see it. The session's forwarder and the pipeline keep their
// emitter until their own threads end, which may be after shutdown: they must not keep the shell.
class EmitTarget {
 public:
  explicit EmitTarget(App app) : app_(std::move(app)) {}
  void emit(std::string_view event, std::string payload) {
    std::lock_guard lock(mutex_);
    if (app_) (void)app_.emit(event, std::move(payload));
  }
  void release() {
    std::lock_guard lock(mutex_);
    app_ = App();
  }

 private:
  std::mutex mutex_;
  App app_;
};

struct Wiring {
  std::shared_ptr<EmitTarget> target;
  Platform platform;
  std::unique_ptr<commands::KeyRegistrar> keys;
  StopThreads stops;
  recorder::RecorderHost host;
  recorder::RecorderServices services;
  guint shortcut_watch = 0;

  ~Wiring() {
    if (shortcut_watch) g_source_remove(shortcut_watch);
    stops.wait_none();
    if (target) target->release();
  }
};

void install_recorder(App& app, Platform platform) {
  auto& w = app.state<Wiring>();
  w.platform = std::move(platform);
  w.target = std::make_shared<EmitTarget>(app);
  recorder::EmitFn emit = [target = w.target](std::string_view event, std::string payload) {
    target->emit(event, std::move(payload));
  };
  w.keys = std::make_unique<commands::KeyRegistrar>(*w.platform.shortcuts, [app](const std::function<void()>& work) {
    return app.run_on_main_wait([&work] { work(); }).has_value();
  });
  w.host.emit = emit;
  w.host.post_to_main = [app](std::move_only_function<void()> fn) { return app.run_on_main(std::move(fn)); };
  w.host.loop_gone_text = App::kLoopGone;
  w.host.run_blocking = [app](recorder::BlockingStart start) -> std::expected<recorder::Recording, std::string> {
    auto ran = app.runtime().spawn_blocking(std::move(start)).get();
    if (!ran) return std::unexpected(std::move(ran.error()));
    return std::move(*ran);
  };
  w.host.spawn = w.stops.spawner();
  w.host.keys = w.keys.get();
  w.services.emit = emit;
  w.services.devices = w.platform.devices.get();
  w.services.keep_awake = w.platform.keep_awake.get();
  w.services.keys = w.keys.get();
  w.services.open_session = recorder::live_session(app.runtime().executor());
  w.platform.shortcuts->set_handler([app, emit](const platform::Chord& chord, bool pressed) {
    auto to_mascot = [app](std::string_view event, std::string payload) {
      (void)app.emit_to("mascot", event, std::move(payload));
    };
    commands::on_lecture_key(app.state<AppState>(), emit, to_mascot, chord, pressed);
  });
  // X11 delivers the grabbed keys on the shortcuts' own connection: the main loop reads it.
  if (auto* x11 = dynamic_cast<platform::X11Shortcuts*>(w.platform.shortcuts.get())) {
    w.shortcut_watch = g_unix_fd_add(
        x11->connection_fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          static_cast<platform::X11Shortcuts*>(data)->dispatch();
          return G_SOURCE_CONTINUE;
        },
        x11);
  }
}

Wiring& wiring(App& app) { return app.state<Wiring>(); }
AppState& capture(App& app) { return app.state<AppState>(); }

template <class E, std::size_t N>
E choice_of(std::string_view text, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return static_cast<E>(0);
}

constexpr std::array<std::string_view, 2> kModes{"lecture", "discussion"};
constexpr std::array<std::string_view, 3> kTriggers{"name", "question", "assist"};

template <auto Read>
std::expected<std::any, std::string> read_record(json::Value v) {
  auto read = Read(v);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::any(std::move(*read));
}

void connect_exit_checks(App& app) {
  app.state<ExitChecks>().capture_idle = [](App& a) -> Result<bool> {
    auto guard = a.state<AppState>().capture.lock();
    if (!guard) return std::unexpected(guard.error());
    return std::holds_alternative<recorder::CaptureIdle>(**guard) && a.state<Wiring>().stops.none();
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

void connect_bodies(Dispatcher& d) {
  // The bodies owned by the island, the panel and the freeze window connect here, one line each,
  // as those parts land, with their record reader "Spot".
  using R = shell::Responder;
  d.connect_record("CaptureOptions", read_record<recorder::read_capture_options>);
  d.connect_record("LectureKeys", read_record<commands::read_lecture_keys>);
  d.connect("capture_start", [](App& a, const CallArgs& c, R r) {
    auto& w = wiring(a);
    answer(r, recorder::start_capture_command(w.host, capture(a), w.services, *c.record<recorder::CaptureOptions>(0)));
  });
  d.connect("capture_stop", [](App& a, const CallArgs&, R r) { answer(r, recorder::capture_stop(wiring(a).host, capture(a))); });
  d.connect("assist", [](App& a, const CallArgs&, R r) { answer(r, commands::assist(capture(a), wiring(a).host.emit)); });
  d.connect("suggest", [](App& a, const CallArgs&, R r) { answer(r, commands::suggest(capture(a))); });
  d.connect("keep_going", [](App& a, const CallArgs&, R r) { answer(r, commands::keep_going(capture(a))); });
  d.connect("catch_up", [](App& a, const CallArgs& c, R r) { answer(r, commands::catch_up(capture(a), c.u8(0))); });
  d.connect("set_mode", [](App& a, const CallArgs& c, R r) {
    answer(r, commands::set_mode(capture(a), choice_of<protocol::SessionMode>(c.choice(0), kModes)));
  });
  d.connect("pin_professor", [](App& a, const CallArgs& c, R r) { answer(r, commands::pin_professor(capture(a), c.text(0))); });
  d.connect("card_feedback", [](App& a, const CallArgs& c, R r) {
    answer(r, commands::card_feedback(capture(a), c.u64(0), c.boolean(1)));
  });
  d.connect("card_dismissed", [](App& a, const CallArgs& c, R r) {
    answer(r, commands::card_dismissed(capture(a), c.u64(0), choice_of<protocol::CardTrigger>(c.choice(1), kTriggers)));
  });
  d.connect("keys_set", [](App& a, const CallArgs& c, R r) {
    answer(r, commands::keys_set(capture(a), *wiring(a).keys, *c.record<commands::LectureKeys>(0)));
  });
  d.connect("keys_try", [](App& a, const CallArgs& c, R r) {
    auto free = commands::keys_try(*wiring(a).keys, c.text(0));
    if (!free) return answer(r, shell::Result<std::string>(std::unexpected(free.error())));
    answer(r, shell::Result<std::string>(*free ? "true" : "false"));
  });
}

Platform linux_platform() {
  return Platform{capture::pulse::make_pulse_layer(), std::make_unique<platform::LogindKeepAwake>(),
                  platform::open_linux_shortcuts()};
}

Builder assemble(Platform platform) {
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
  b.manage<AppState>().manage<Dispatcher>().manage<MainWindowState>().manage<ExitChecks>().manage<Wiring>();
  auto held = std::make_shared<Platform>(std::move(platform));
  b.setup([held](App& app) -> Result<void> {
    install_recorder(app, std::move(*held));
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
  auto app = assemble(linux_platform()).build(std::move(*backend), shell_context(std::move(**built)));
  if (!app) return std::unexpected(std::string(kRunFailed) + ": " + app.error());
  return app;
}

void run() {
  auto app = start();
  if (!app) fatal(app.error());
  std::exit(app->run());
}

}  // namespace vl::app
