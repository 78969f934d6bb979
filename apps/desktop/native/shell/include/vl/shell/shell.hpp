#pragma once
// The application shell: windows with webviews showing the embedded pages, page commands answered
// exactly once, events to pages and to native listeners, managed state keyed by type, main-thread
// dispatch, the asynchronous runtime, and the plugin seams. Two backends sit below it: headless/
// (tests) and gtk/ (GTK 3 + WebKitGTK 4.1). Everything in this header is backend-neutral.
//
// Threading contract:
// - The main thread runs the backend's event loop. Page calls, window events, the setup hook, posted
//   closures and event delivery all run there, one at a time.
// - emit, emit_to, run_on_main, run_on_main_wait, runtime(), exit and the managed-state functions
//   may be called from any thread. emit never waits: it queues, and one FIFO into the main thread
//   keeps the events of one emitter in order.
// - Window operations (window(), create_window, the Window interface) are main-thread only.

#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "vl/shell/runtime.hpp"
#include "vl/shell/window.hpp"

namespace vl::shell {

// The URL scheme the embedded pages are served under; the program's own origin is
// "<kPageScheme>://localhost". It differs from the deep-link scheme "velmora".
inline constexpr std::string_view kPageScheme = "vlapp";
inline constexpr std::string_view kPageHost = "localhost";

// The program's own address of an embedded page ("index.html" -> "vlapp://localhost/index.html").
std::string page_url(std::string_view page);

// A command's arguments: JSON text (an object for every command with arguments), or raw bytes.
struct Bytes {
  std::vector<std::uint8_t> data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};
using Args = std::variant<std::string, Bytes>;

// One answer to a page call: ok carries the JSON text of the result, an error carries a JSON value
// (for the program's own commands always a JSON string holding the error text).
struct Answer {
  bool ok = false;
  std::string json;
  friend bool operator==(const Answer&, const Answer&) = default;
};

// Answers a page call once. Move-only. Later answers are ignored. A responder destroyed without an
// answer answers the error kDroppedAnswer, so no page promise ever hangs. May be answered from any
// thread; the backend carries the answer to the page on the main thread.
inline constexpr const char* kDroppedAnswer = "the command ended without an answer";

class Responder {
 public:
  using Sink = std::move_only_function<void(Answer)>;
  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& o) noexcept = default;
  Responder& operator=(Responder&& o) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void ok(std::string json_text) { answer({true, std::move(json_text)}); }
  void ok_null() { ok("null"); }
  // An error with a JSON value as it stands.
  void err(std::string json_value) { answer({false, std::move(json_value)}); }
  // An error text, sent as a JSON string.
  void fail(std::string_view text);
  bool answered() const { return !sink_; }

 private:
  void answer(Answer a);
  Sink sink_;
};

// A page call as the command handler receives it.
struct Invocation {
  std::string name;
  Args args;
  std::string window_label;
  std::string webview_label;
  std::string origin_url;  // the calling webview's address when the call arrived
  Responder responder;
};

// What a page of the embedded table is served as.
struct PageResponse {
  std::string mime;
  std::string body;
  // The completed Content-Security-Policy for HTML pages; none for other assets.
  std::optional<std::string> csp;
};

// The embedded pages. Threading: serve() may be called from any thread.
class PageSource {
 public:
  virtual ~PageSource() = default;
  // The asset for a request path (with the serving fallbacks applied), or none.
  virtual std::optional<PageResponse> serve(std::string_view path) const = 0;
};

// URL patterns a plugin command may act on (the opener's scopes).
struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// The allow-list of the shell's own module and plugin commands ("plugin:<module>|<command>").
// Threading: check() may be called from any thread.
class CommandGate {
 public:
  virtual ~CommandGate() = default;
  // The scopes that apply, or the refusal text ("Command {} not allowed by ACL" or not found).
  virtual Result<UrlScope> check(std::string_view key, std::string_view window_label) const = 0;
};

// The parts of the built-in configuration the shell reads.
struct AppConfig {
  std::string product_name = "Velmora";
  std::string version;
  std::string identifier = "app.velmora.desktop";
  std::vector<WindowSpec> windows;  // created hidden or shown as declared, before the setup hook
  std::vector<std::string> deep_link_schemes;
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;
};

// The application context the shell runs with.
struct ShellContext {
  AppConfig config;
  std::shared_ptr<const PageSource> pages;
  std::shared_ptr<const CommandGate> gate;  // none: every plugin command is refused
};

class Core;
class App;

// What the core answers for a backend. Implemented by the shell; backends call it on the main
// thread unless said otherwise.
class Host {
 public:
  virtual ~Host() = default;
  virtual void invoke(Invocation call) = 0;
  virtual void window_event(const std::string& label, WindowEvent& event) = 0;
  // Asked before every navigation of every webview, main frames and subframes.
  virtual bool allow_navigation(const std::string& label, std::string_view url) = 0;
  // Any thread.
  virtual std::optional<PageResponse> serve(std::string_view path) = 0;
  // A link the page asked to open outside (a link with target "_blank"); the link opener decides.
  virtual void open_link(const std::string& label, std::string_view url) = 0;
};

// A platform below the shell. Implemented by headless/ and gtk/.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void set_host(Host* host) = 0;
  // Any thread. False when the loop is gone; the closure is then dropped.
  virtual bool post(std::move_only_function<void()> fn) = 0;
  // Any thread: the loop is gone from here on. Later posts fail, and what is still queued is
  // dropped, so that a thread waiting on a closure hears that it will not run.
  virtual void close() = 0;
  // Any thread.
  virtual bool on_main_thread() const = 0;
  virtual Result<Window*> create_window(const WindowSpec& spec) = 0;
  virtual Window* window(std::string_view label) = 0;
  virtual Result<std::vector<Monitor>> monitors() = 0;  // in the system's order
  // The monitor that holds the screen point (0, 0), or none.
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual Result<PhysicalPosition> cursor_position() = 0;
  // Hands one event to the webview of `label` (the page's listeners of `event` run).
  virtual void deliver(const std::string& label, std::string_view event, std::string_view payload_json) = 0;
  // Runs the event loop until quit; answers the exit code.
  virtual int run() = 0;
  // Any thread: ends the event loop with `code`.
  virtual void quit(int code) = 0;
  // Opens `url` in the user's default handler (the browser for web links).
  virtual Result<void> open_uri(const std::string& url) = 0;
};

// When a page gets an event. Events reach a window in the order they were emitted whatever their
// delivery: one that may wait is held for that window and handed over before the next event that
// does not wait, and when the window is shown.
enum class Delivery : std::uint8_t {
  at_once,
  when_shown,  // a hidden window gets it once shown (its page draws nothing until then)
  with_next,   // even a shown window gets it only with its next event (no page shows it), and of
               // these only the newest of its name: each says all that the ones before it said
};
// Decides the delivery of each event; every event is delivered at once without one.
using DeliveryRule = std::function<Delivery(std::string_view event, std::string_view payload_json)>;

using ListenerId = std::uint64_t;
using CommandHandler = std::function<bool(App&, Invocation&)>;
using WindowEventHandler = std::function<void(App&, const std::string& label, WindowEvent&)>;
using NavigationHook = std::function<bool(std::string_view url)>;
using EventListener = std::function<void(const std::string& payload_json)>;

// A cheap, copyable handle onto the running shell.
class App {
 public:
  App() = default;
  explicit App(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  // Managed state keyed by type: adds T built from args when absent (true), else keeps the present
  // one (false).
  template <class T, class... A>
  bool manage(A&&... args) const {
    return manage_erased(typeid(T), [&] { return std::static_pointer_cast<void>(std::make_shared<T>(std::forward<A>(args)...)); });
  }
  template <class T>
  T* try_state() const {
    return static_cast<T*>(state_erased(typeid(T)));
  }
  // The managed T; a missing T is a programming error and ends the process.
  template <class T>
  T& state() const {
    T* s = try_state<T>();
    if (!s) missing_state(typeid(T).name());
    return *s;
  }

  Window* window(std::string_view label) const;
  Result<Window*> create_window(WindowSpec spec) const;
  Result<std::vector<Monitor>> available_monitors() const;
  Result<std::optional<Monitor>> primary_monitor() const;
  Result<PhysicalPosition> cursor_position() const;
  // What the allow-list says about module or plugin command `key` called from window `label`.
  Result<UrlScope> allowed(std::string_view key, std::string_view label) const;
  // Opens `url` outside the program, with the platform's default handler.
  Result<void> open_uri(const std::string& url) const;

  // To every webview and every native listener of `event`.
  Result<void> emit(std::string_view event, std::string payload_json) const;
  // To the webview of window `label` only (native listeners hear it too).
  Result<void> emit_to(std::string_view label, std::string_view event, std::string payload_json) const;
  // Native listener; runs on the main thread.
  ListenerId listen(std::string event, EventListener fn) const;
  void unlisten(ListenerId id) const;

  bool on_main_thread() const;
  bool run_on_main(std::move_only_function<void()> fn) const;
  // Runs `fn` on the main thread and answers its result; inline when already there. Fails with the
  // shell's text when the event loop is gone.
  template <class F, class R = std::invoke_result_t<F&>>
  Result<R> run_on_main_wait(F fn) const {
    if (on_main_thread()) {
      if constexpr (std::is_void_v<R>) {
        fn();
        return {};
      } else {
        return fn();
      }
    }
    std::promise<R> promise;
    auto future = promise.get_future();
    bool posted = run_on_main([p = std::move(promise), f = std::move(fn)]() mutable {
      if constexpr (std::is_void_v<R>) {
        f();
        p.set_value();
      } else {
        p.set_value(f());
      }
    });
    if (!posted) return std::unexpected(std::string(kLoopGone));
    try {
      if constexpr (std::is_void_v<R>) {
        future.get();
        return {};
      } else {
        return future.get();
      }
    } catch (const std::future_error&) {
      return std::unexpected(std::string(kLoopGone));
    }
  }
  static constexpr const char* kLoopGone = "the event loop is not running";

  Runtime& runtime() const;
  const AppConfig& config() const;
  // The plugins in the order they were installed.
  std::vector<std::string> plugins() const;
  void exit(int code) const;

  // Runs the event loop; answers the exit code.
  int run() const;
  // Drops the listeners, handlers and managed states, which may hold App handles themselves. For
  // the end of tests and benchmarks; the program itself ends from inside the event loop.
  void shutdown() const;

  bool operator==(const App& o) const { return core_ == o.core_; }
  explicit operator bool() const { return core_ != nullptr; }

 private:
  friend class Builder;
  bool manage_erased(std::type_index type, const std::function<std::shared_ptr<void>()>& make) const;
  void* state_erased(std::type_index type) const;
  [[noreturn]] static void missing_state(const char* type);
  std::shared_ptr<Core> core_;
};

// Assembles an application: plugins in order, managed state, the hooks, then build().
class Builder {
 public:
  using PluginInstall = std::function<Result<void>(App&)>;
  using SetupHook = std::function<Result<void>(App&)>;

  Builder& plugin(std::string name, PluginInstall install = {});
  template <class T>
  Builder& manage() {
    steps_.push_back([](App& app) { app.manage<T>(); });
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& invoke_handler(CommandHandler handler);
  Builder& delivery(DeliveryRule rule);
  // Adds a navigation check (the "navigation-guard" plugin installs one); every check must allow.
  static void add_navigation_hook(App& app, NavigationHook hook);
  // Connects the body of a module or plugin command ("plugin:<module>|<command>"); it runs on the main
  // thread after the allow-list admitted the call, with the scopes that apply.
  using PluginCommand = std::function<void(App&, Invocation&, const UrlScope&)>;
  static void add_plugin_command(App& app, std::string key, PluginCommand body);
  // The link opener: what happens to a link the page opens outside the webview.
  using LinkOpener = std::function<void(App&, std::string_view label, std::string_view url)>;
  static void set_link_opener(App& app, LinkOpener opener);
  // A script run in the top frame of every webview made from now on, before the window's own
  // scripts and the page's, in the order added.
  static void add_page_script(App& app, std::string script);

  // Installs the plugins, the state, the hooks; creates the configured windows; runs the setup hook.
  // The error is the failing step's description.
  Result<App> build(std::unique_ptr<Backend> backend, ShellContext context,
                    std::shared_ptr<Runtime> runtime = nullptr);

 private:
  struct PluginEntry {
    std::string name;
    PluginInstall install;
  };
  std::vector<PluginEntry> plugins_;
  std::vector<std::function<void(App&)>> steps_;
  SetupHook setup_;
  WindowEventHandler window_events_;
  CommandHandler commands_;
  DeliveryRule delivery_;
};

// The text of an error answer that carries a message: the message as a JSON string.
std::string json_string(std::string_view text);

}  // namespace vl::shell
