/*
 * Runs the shell's core, carrying events to native listeners and pages, answering calls from
 * pages, keeping one state per type, and starting and stopping the program. Builder::build makes
 * the Core and wires it up, and App is a handle that forwards to it and its Backend. An event goes
 * from emit into a queue, which a task posted to the backend drains to listeners and then to
 * windows, at once or held back. A page's call enters at invoke and ends in a Responder. Queue,
 * listeners and states have their own locks; window labels and held events have none, so they must
 * stay on one thread.
 */
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core.hpp"
#include "vl/json/reader.hpp"
#include "vl/json/writer.hpp"
#include "vl/shell/json_text.hpp"
#include "vl/shell/guard.hpp"

namespace vl::shell {

std::string json_string(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

std::string page_url(std::string_view page) {
  std::string p(page);
  // Both "index.html" and "/index.html" give the same address, and an empty page gives "/".
  if (!p.starts_with('/')) p.insert(p.begin(), '/');
  return std::string(kPageScheme) + "://" + std::string(kPageHost) + p;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // The cast is needed because std::isalnum is undefined for negative values, which a plain char
    // may hold. So "app:file/open_1" passes, while "a.b", "a b" and an empty name do not.
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// ---- Responder

Responder& Responder::operator=(Responder&& o) noexcept {
  if (this != &o) {
    // The call still held here gets the dropped answer before its sink is replaced, otherwise its
    // caller would wait forever.
    if (sink_) answer({false, json_string(kDroppedAnswer)});
    sink_ = std::move(o.sink_);
    // A moved-from callable may still test as set, so it is cleared to keep the source's
    // destructor from answering too.
    o.sink_ = nullptr;
  }
  return *this;
}

Responder::~Responder() {
  // A command that lets its Responder go without answering still produces an error for the caller.
  if (sink_) answer({false, json_string(kDroppedAnswer)});
}

void Responder::fail(std::string_view text) { err(json_string(text)); }

void Responder::answer(Answer a) {
  if (!sink_) return;
  // The sink is taken out before it is called, so the first answer wins, and a second one, even
  // made from inside the sink, finds nothing to call.
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink(std::move(a));
}

// ---- Core

Core::Core(std::unique_ptr<Backend> backend, ShellContext context, std::shared_ptr<Runtime> runtime)
    : backend_(std::move(backend)), context_(std::move(context)), runtime_(std::move(runtime)) {
  // runtime() hands out a reference, so a null argument is replaced with a fresh Runtime.
  if (!runtime_) runtime_ = std::make_shared<Runtime>();
  // The backend gets a plain pointer with no ownership; the destructor takes it back.
  backend_->set_host(this);
}

Core::~Core() { backend_->set_host(nullptr); }

bool Core::manage(std::type_index type, const std::function<std::shared_ptr<void>()>& make) {
  std::lock_guard g(state_mu_);
  // The first registration of a type wins, and make is not run for a later one. It runs with
  // state_mu_ held, so it must not call back into manage or state.
  if (states_.contains(type)) return false;
  states_.emplace(type, make());
  return true;
}

void* Core::state(std::type_index type) {
  std::lock_guard g(state_mu_);
  auto it = states_.find(type);
  // Null means the type was never managed. The pointer is borrowed from states_, which shutdown
  // empties.
  return it == states_.end() ? nullptr : it->second.get();
}

Result<void> Core::emit(std::optional<std::string> target, std::string_view event, std::string payload) {
  if (!valid_event_name(event)) {
    return std::unexpected("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  bool post = false;
  {
    std::lock_guard g(events_mu_);
    pending_.push_back({std::move(target), std::string(event), std::move(payload)});
    // Only the emit that finds no drain pending posts one: three emits before the main thread gets
    // round to it share a single task.
    if (!drain_posted_) post = drain_posted_ = true;
  }
  // Posting happens after the lock is released, and the task holds a weak handle, so a queued
  // drain neither keeps the core alive nor runs without it.
  if (post && !backend_->post([weak = self_] {
        if (auto core = weak.lock()) core->drain_events();
      })) {
    std::lock_guard g(events_mu_);
    // No drain is coming, so the flag is lowered to let a later emit try again, and the queue is
    // emptied.
    drain_posted_ = false;
    pending_.clear();
    return std::unexpected(std::string(App::kLoopGone));
  }
  return {};
}

void Core::drain_events() {
  for (;;) {
    Pending p;
    {
      std::lock_guard g(events_mu_);
      if (pending_.empty()) {
        // The flag drops under the same lock as the empty check. An emit either queues before it
        // and is drained here, or comes after it and posts a new drain, so no event is stranded.
        drain_posted_ = false;
        return;
      }
      p = std::move(pending_.front());
      pending_.pop_front();
    }
    // Listeners are copied and called without the lock, so they may listen, unlisten or emit. One
    // removed during this round still hears the current event, and events they emit join the end
    // of the queue.
    std::vector<EventListener> hear;
    {
      std::lock_guard g(listeners_mu_);
      for (auto& [id, entry] : listeners_) {
        if (entry.first == p.event) hear.push_back(entry.second);
      }
    }
    for (auto& fn : hear) fn(p.payload);
    // The rule is asked once per event, after the native listeners, which hear targeted events as
    // well.
    const Delivery how = delivery_ ? delivery_(p.event, p.payload) : Delivery::at_once;
    if (p.target) {
      deliver(*p.target, p, how);
      continue;
    }
    for (const auto& label : window_labels_) deliver(label, p, how);
  }
}

void Core::deliver(const std::string& label, const Pending& p, Delivery how) {
  Window* window = backend_->window(label);
  // An event for a label without a window is dropped, not kept for a later window.
  if (!window) return;
  // If visibility cannot be told, the window counts as visible, so the event goes out instead of
  // waiting for a Shown that may not come.
  if (how == Delivery::with_next || (how == Delivery::when_shown && !window->is_visible().value_or(true))) {
    auto& held = held_[label];
    if (how == Delivery::with_next) {
      // Of the with_next events only the latest of each name is kept: with "level" 10 held, a new
      // "level" 20 replaces it at the end of the list. Events held as when_shown all stay.
      std::erase_if(held, [&](const Held& h) { return h.how == Delivery::with_next && h.event.event == p.event; });
    }
    held.push_back({p, how});
    return;
  }
  // Older held events go first to keep their order. This also happens for a hidden window: with A
  // held until shown, an at_once B delivers A, then B.
  hand_over_held(label);
  backend_->deliver(label, p.event, p.payload);
}

void Core::hand_over_held(const std::string& label) {
  const auto at = held_.find(label);
  if (at == held_.end()) return;
  // The list leaves the map before any delivery, so events held while it is being handed over
  // start a new list and do not disturb this loop.
  const std::deque<Held> held = std::move(at->second);
  held_.erase(at);
  for (const auto& h : held) backend_->deliver(label, h.event.event, h.event.payload);
}

ListenerId Core::listen(std::string event, EventListener fn) {
  std::lock_guard g(listeners_mu_);
  ListenerId id = next_listener_++;
  listeners_.emplace(id, std::make_pair(std::move(event), std::move(fn)));
  return id;
}

void Core::unlisten(ListenerId id) {
  std::lock_guard g(listeners_mu_);
  // An unknown id is ignored.
  listeners_.erase(id);
}

void Core::invoke(Invocation call) {
  // Commands are answered only for webviews that show the program's own pages: a page from any other
  // origin (a local server, an outside site) gets nothing, not even the program's own commands.
  if (!is_own_origin(call.origin_url)) {
    call.responder.fail("Command " + call.name + " not allowed by ACL");
    return;
  }
  if (call.name.starts_with("plugin:")) {
    // Without a gate every plugin command is refused, including the built-in ones.
    if (!context_.gate) {
      call.responder.fail("Command " + call.name + " not allowed by ACL");
      return;
    }
    // The check depends on both command and window label, and the scope it yields is passed on to
    // the command's body.
    auto scope = context_.gate->check(call.name, call.window_label);
    if (!scope) {
      call.responder.fail(scope.error());
      return;
    }
    if (!plugin_command(call, *scope)) call.responder.fail("not available in this build: " + call.name);
    return;
  }
  App a = app();
  if (!commands_ || !commands_(a, call)) {
    // A handler may answer and still report false; the "not found" error is then left out.
    if (!call.responder.answered()) call.responder.fail("Command " + call.name + " not found");
  }
}

// Registered commands are looked up first, so they take precedence over the built-in ones below.
// True means the name was known, even if the answer was a failure; false leaves the answering to
// invoke.
bool Core::plugin_command(Invocation& call, const UrlScope& scope) {
  if (auto it = plugin_commands_.find(call.name); it != plugin_commands_.end()) {
    App a = app();
    it->second(a, call, scope);
    return true;
  }
  const auto* text = std::get_if<std::string>(&call.args);
  std::optional<json::Document> doc;
  if (text) {
    // Arguments that are not text holding a JSON object leave doc empty, so every member then
    // reads as missing.
    if (auto read = json::read(*text); read && read->root().kind() == json::Kind::object) doc = std::move(*read);
  }
  auto member = [&](std::string_view key) -> std::optional<json::Value> {
    std::optional<json::Value> found;
    if (!doc) return found;
    for (auto [k, v] : doc->root().members()) {
      // The loop does not stop at a match, so the last of duplicate keys wins:
      // {"event":"a","event":"b"} gives "b".
      if (k == key) found = v;
    }
    return found;
  };
  auto member_text = [&](std::string_view key) -> std::optional<std::string> {
    auto v = member(key);
    // A number or null is treated just like an absent member.
    if (!v || v->kind() != json::Kind::string) return std::nullopt;
    return std::string(v->as_string());
  };
  const AppConfig& cfg = context_.config;
  if (call.name == "plugin:event|listen") {
    // The page keeps its own callbacks; the id only lets it unlisten.
    call.responder.ok(std::to_string(next_page_listener_++));
  } else if (call.name == "plugin:event|unlisten") {
    // No record of page listeners is kept on this side, so there is nothing to remove.
    call.responder.ok_null();
  } else if (call.name == "plugin:event|emit" || call.name == "plugin:event|emit_to") {
    auto event = member_text("event");
    if (!event) {
      // "plugin:event|" is 13 characters long, so the message names just `emit` or `emit_to`.
      call.responder.fail("invalid args `event` for command `" + call.name.substr(13) + "`: missing or not a string");
      return true;
    }
    auto payload = member("payload");
    std::string body = payload ? compact_json(*payload) : "null";
    std::optional<std::string> target;
    if (call.name == "plugin:event|emit_to") {
      target = member_text("target");
      // A missing target must fail here, since an empty one would make emit send to every window.
      if (!target) {
        call.responder.fail("invalid args `target` for command `emit_to`: missing or not a string");
        return true;
      }
    }
    auto sent = emit(std::move(target), *event, std::move(body));
    if (sent) {
      call.responder.ok_null();
    } else {
      call.responder.fail(sent.error());
    }
  } else if (call.name == "plugin:app|version") {
    call.responder.ok(json_string(cfg.version));
  } else if (call.name == "plugin:app|name") {
    call.responder.ok(json_string(cfg.product_name));
  } else if (call.name == "plugin:app|identifier") {
    call.responder.ok(json_string(cfg.identifier));
  } else {
    return false;
  }
  return true;
}

void Core::window_event(const std::string& label, WindowEvent& event) {
  if (event.kind == WindowEvent::Kind::Destroyed) {
    // Done before the handler runs: broadcasts skip the label, and a later window with the same
    // label does not inherit events held for this one.
    std::erase(window_labels_, label);
    held_.erase(label);
  }
  // Its page catches up before it is drawn again.
  if (event.kind == WindowEvent::Kind::Shown) hand_over_held(label);
  if (!window_events_) return;
  App a = app();
  // The event goes by reference, so a prevent_close made in the handler reaches the caller.
  window_events_(a, label, event);
}

bool Core::allow_navigation(const std::string&, std::string_view url) {
  for (const auto& hook : navigation_hooks_) {
    // The first hook that refuses decides; without hooks every address is allowed.
    if (!hook(url)) return false;
  }
  return true;
}

std::optional<PageResponse> Core::serve(std::string_view path) {
  if (!context_.pages) return std::nullopt;
  return context_.pages->serve(path);
}

void Core::open_link(const std::string& label, std::string_view url) {
  if (!link_opener_) return;
  App a = app();
  link_opener_(a, label, url);
}

Result<Window*> Core::create_window(WindowSpec spec) {
  if (backend_->window(spec.label)) return std::unexpected("a window with the label `" + spec.label + "` already exists");
  // Shared page scripts go ahead of the window's own: P1, P2 and S1 run in that order. Windows
  // made before a script was added do not get it.
  spec.init_scripts.insert(spec.init_scripts.begin(), page_scripts_.begin(), page_scripts_.end());
  auto made = backend_->create_window(spec);
  // Broadcasts walk this list, so a label enters it only once its window exists.
  if (made) window_labels_.push_back(spec.label);
  return made;
}

void Core::shutdown() {
  // Nothing turns the main thread after this, and a state's destructor may wait for a thread that
  // waits on it (a recording's stop gives its lecture keys back there): such a wait must end.
  backend_->close();
  {
    std::lock_guard g(listeners_mu_);
    listeners_.clear();
  }
  // Hooks and handlers may hold App handles, which own the core; dropping them breaks that cycle
  // so the core can be destroyed.
  navigation_hooks_.clear();
  plugin_commands_.clear();
  link_opener_ = nullptr;
  window_events_ = nullptr;
  commands_ = nullptr;
  delivery_ = nullptr;
  held_.clear();
  // States are swapped into a local and destroyed when the function returns, after the lock is
  // released, so a destructor may still call state(), which then finds nothing.
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  {
    std::lock_guard g(state_mu_);
    states.swap(states_);
  }
}

// ---- App

bool App::manage_erased(std::type_index type, const std::function<std::shared_ptr<void>()>& make) const {
  return core_->manage(type, make);
}
void* App::state_erased(std::type_index type) const { return core_->state(type); }
void App::missing_state(const char* type) {
  std::fprintf(stderr, "state not managed: %s\n", type);
  std::abort();
}

Window* App::window(std::string_view label) const { return core_->backend().window(label); }
Result<Window*> App::create_window(WindowSpec spec) const { return core_->create_window(std::move(spec)); }
Result<std::vector<Monitor>> App::available_monitors() const { return core_->backend().monitors(); }
Result<std::optional<Monitor>> App::primary_monitor() const { return core_->backend().primary_monitor(); }
Result<PhysicalPosition> App::cursor_position() const { return core_->backend().cursor_position(); }
Result<UrlScope> App::allowed(std::string_view key, std::string_view label) const {
  const auto& gate = core_->context().gate;
  // Lets native code ask the same gate as invoke, with the same refusal when there is none.
  if (!gate) return std::unexpected("Command " + std::string(key) + " not allowed by ACL");
  return gate->check(key, label);
}
Result<void> App::open_uri(const std::string& url) const { return core_->backend().open_uri(url); }

Result<void> App::emit(std::string_view event, std::string payload_json) const {
  // The payload must already be JSON text, as it is passed on unchanged; no target means all
  // windows.
  return core_->emit(std::nullopt, event, std::move(payload_json));
}
Result<void> App::emit_to(std::string_view label, std::string_view event, std::string payload_json) const {
  return core_->emit(std::string(label), event, std::move(payload_json));
}
ListenerId App::listen(std::string event, EventListener fn) const { return core_->listen(std::move(event), std::move(fn)); }
void App::unlisten(ListenerId id) const { core_->unlisten(id); }

bool App::on_main_thread() const { return core_->backend().on_main_thread(); }
bool App::run_on_main(std::move_only_function<void()> fn) const { return core_->backend().post(std::move(fn)); }
Runtime& App::runtime() const { return core_->runtime(); }
const AppConfig& App::config() const { return core_->context().config; }
std::vector<std::string> App::plugins() const { return core_->plugins_; }
void App::exit(int code) const { core_->backend().quit(code); }
int App::run() const { return core_->backend().run(); }
void App::shutdown() const { core_->shutdown(); }

// ---- Builder

Builder& Builder::plugin(std::string name, PluginInstall install) {
  // Only recorded here; build runs the installs in the order they were added.
  plugins_.push_back({std::move(name), std::move(install)});
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_events_ = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  commands_ = std::move(handler);
  return *this;
}
Builder& Builder::delivery(DeliveryRule rule) {
  delivery_ = std::move(rule);
  return *this;
}
void Builder::add_navigation_hook(App& app, NavigationHook hook) { app.core_->navigation_hooks_.push_back(std::move(hook)); }
void Builder::set_link_opener(App& app, LinkOpener opener) { app.core_->link_opener_ = std::move(opener); }
void Builder::add_page_script(App& app, std::string script) { app.core_->page_scripts_.push_back(std::move(script)); }
void Builder::add_plugin_command(App& app, std::string key, PluginCommand body) {
  // A later body for the same key replaces the earlier one.
  app.core_->plugin_commands_.insert_or_assign(std::move(key), std::move(body));
}

Result<App> Builder::build(std::unique_ptr<Backend> backend, ShellContext context, std::shared_ptr<Runtime> runtime) {
  auto core = std::make_shared<Core>(std::move(backend), std::move(context), std::move(runtime));
  // Must be set before any plugin runs, because emit reaches the core through this weak handle.
  core->self_ = core;
  App app(core);
  // What the plugins and the setup hook left behind may hold handles to the core (states, listeners,
  // commands): a start that fails drops them, so the core goes with the last handle here.
  auto fail = [&](std::string error) -> Result<App> {
    core->shutdown();
    return std::unexpected(std::move(error));
  };
  for (auto& p : plugins_) {
    if (p.install) {
      // The first failed install ends the start. A plugin without an install function is merely
      // listed by name.
      if (auto done = p.install(app); !done) return fail("plugin " + p.name + ": " + done.error());
    }
    core->plugins_.push_back(p.name);
  }
  for (auto& step : steps_) step(app);
  // Handlers are in place before the first window opens, so its earliest events and calls find
  // them.
  core->window_events_ = window_events_;
  core->commands_ = commands_;
  core->delivery_ = delivery_;
  // Windows come after the plugins, whose page scripts they need at creation, and before the setup
  // hook, which can then look them up.
  for (const auto& spec : core->context().config.windows) {
    if (auto made = core->create_window(spec); !made) return fail(made.error());
  }
  if (setup_) {
    if (auto done = setup_(app); !done) return fail(done.error());
  }
  return app;
}

}  // namespace vl::shell
