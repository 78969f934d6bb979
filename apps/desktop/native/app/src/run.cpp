/*
 * Takes the program from process start to its exit status. It first claims the single-instance
 * channel, then builds the configuration on a thread with its own stack size, opens GTK, gathers
 * the Linux services and assembles the App from them. Failures travel back as error text, which
 * ends the process through one fatal exit; a normal end flushes the output and leaves without
 * running destructors. The order matters: a start that hands its arguments over must end before it
 * has built anything.
 */
#include "vl/app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "vl/app/services.hpp"
#include "vl/app/single_instance.hpp"
#include "vl/assets/web.hpp"
#include "vl/client/tls.hpp"
#include "vl/config/identity.hpp"
#include "vl/capture/pulse/pulse_layer.hpp"
#include "vl/platform/linux/libsecret_store.hpp"
#include "vl/platform/linux/logind_keep_awake.hpp"
#include "vl/platform/linux/program_file_installer.hpp"
#include "vl/platform/linux/scheme_handler.hpp"
#include "vl/platform/linux/unix_instance.hpp"
#include "vl/platform/linux/unix_process.hpp"
#include "vl/platform/linux/x11_shortcuts.hpp"
#include "vl/platform/linux/x11_window_ops.hpp"
#include "vl/platform/linux/xdg_autostart.hpp"
#include "vl/support/thread.hpp"

namespace vl::app {

namespace {

// _Exit runs no exit handlers and flushes no streams, hence the flush by hand.
[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// arg points at the body owned by run_on_context_thread, which stays valid because that function
// joins this thread before it returns. The body must catch its own exceptions: one that left it
// here would end the program.
void* context_thread(void* arg) {
  auto* body = static_cast<std::function<void()>*>(arg);
  set_current_thread_name("vl-context");
  (*body)();
  return nullptr;
}

// The updater speaks TLS as the session does; the configuration fails only inside OpenSSL. Reading
// the built-in roots takes tens of milliseconds, which start-up would spend on the main thread before
// the main page starts loading: they are read on a thread of their own, and the first fetch (on a
// task, long after start-up) waits for them.
class RootsAsideFetcher final : public updater::Fetcher {
 public:
  RootsAsideFetcher() {
    try {
      tls_ = std::async(std::launch::async, client::session_tls_config).share();
    } catch (const std::system_error&) {
      // No thread could be started: the roots are then read inside the first tls_.get(), on the
      // thread of the first fetch.
      tls_ = std::async(std::launch::deferred, client::session_tls_config).share();
    }
  }

  std::expected<void, std::string> get(std::string_view url, const updater::FetchLimits& limits,
                                       const updater::PieceSink& sink) override {
    // Fetches that come together wait here for one set-up. Its outcome is kept: when the TLS
    // configuration failed, later fetches get the same refusal without another try.
    std::call_once(made_, [this] {
      const auto& tls = tls_.get();
      if (tls) {
        fetcher_ = updater::https_fetcher(*tls, steady_clock());
      } else {
        refusal_ = tls.error();
      }
    });
    if (!fetcher_) return std::unexpected(std::string(updater::kUnreachable) + refusal_);
    return fetcher_->get(url, limits, sink);
  }

 private:
  // Dropping the last reference to a future made by std::async waits for its thread, so destroying
  // the fetcher early can block until the roots are read.
  std::shared_future<std::expected<client::SharedTls, std::string>> tls_;
  std::once_flag made_;
  std::unique_ptr<updater::Fetcher> fetcher_;
  std::string refusal_;
};

}  // namespace

// Returns nullopt when a running program took the arguments and this start should end. Without a
// runtime folder, or when the claim fails, it returns an instance that holds no channel, and the
// program runs without the single-instance check.
std::optional<std::shared_ptr<SingleInstance>> claim_single_instance(const std::string& identifier,
                                                                     const std::vector<std::string>& args) {
  auto instance = std::make_shared<SingleInstance>();
  auto folder = platform::runtime_folder(identifier);
  if (!folder) return instance;
  std::error_code ec;
  platform::UnixInstanceOptions options;
  options.folder = *folder;
  const auto cwd = std::filesystem::current_path(ec);
  // The handler holds the instance weakly because the instance itself keeps reclaim, which carries
  // a copy of the handler; a shared pointer would close a circle and nothing would be freed.
  platform::HandoverHandler handler = [weak = std::weak_ptr<SingleInstance>(instance)](platform::Handover h) {
    if (auto s = weak.lock()) s->heard(std::move(h));
  };
  auto claim = platform::claim_instance(options, {args, ec ? std::string() : cwd.string()}, handler);
  if (!claim) return instance;
  if (std::holds_alternative<platform::HandedOver>(*claim)) return std::nullopt;
  // After a restart that failed. Should another start have claimed the channel meanwhile, it hears a
  // plain start of the program (its main window comes forward) and this one runs on without it.
  SingleInstance::Reclaim reclaim = [options, handler, path = args.empty() ? std::string() : args.front()]()
      -> std::unique_ptr<platform::InstanceChannel> {
    auto again = platform::claim_instance(options, {{path}, {}}, handler);
    if (!again || std::holds_alternative<platform::HandedOver>(*again)) return nullptr;
    return std::move(std::get<std::unique_ptr<platform::UnixInstanceChannel>>(*again));
  };
  instance->hold(std::move(std::get<std::unique_ptr<platform::UnixInstanceChannel>>(*claim)), std::move(reclaim));
  return instance;
}

// The values are given by position, so their order must follow Platform. The secret store and the
// login item are passed as functions that make them; the login item needs the identifier, which
// its caller supplies later.
Platform linux_platform() {
  return Platform{capture::pulse::make_pulse_layer(), std::make_unique<platform::LogindKeepAwake>(),
                  platform::open_linux_shortcuts(), platform::open_linux_window_ops(),
                  [] { return std::make_unique<platform::LibsecretStore>(); },
                  [](const std::string& identifier) {
                    return std::make_unique<platform::XdgAutostart>(
                        platform::XdgAutostart::for_this_program(identifier, "Velmora"));
                  },
                  std::make_unique<RootsAsideFetcher>(),
                  std::make_unique<platform::ProgramFileInstaller>(platform::ProgramFileInstaller::for_this_program()),
                  std::make_shared<platform::UnixProcess>()};
}

std::expected<void, std::string> run_on_context_thread(std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread, &body);
  pthread_attr_destroy(&attr);
  // The pthread calls return their error number and do not set errno, so the message is made from
  // rc. A failed stack size skips the creation and ends here too.
  if (rc != 0) return std::unexpected(std::string(kNoContextThread) + ": " + std::strerror(rc));
  pthread_join(thread, nullptr);
  return {};
}

shell::Result<shell::App> start(shell::gtk::GtkBackend** backend_out, StartWith with) {
  // A later start hands its arguments to the running program and ends before it builds anything.
  auto instance = claim_single_instance(std::string(config::kIdentifier), platform::UnixProcess().start().args);
  if (!instance) std::exit(0);
  const config::AssetData& table = with.assets ? *with.assets : assets::web();
  std::optional<std::expected<config::AppContext, std::string>> built;
  // The body may write to built by reference, since the call returns only after the thread has
  // been joined. Exceptions are turned into error text inside it, as they cannot cross to this
  // thread.
  auto started = run_on_context_thread([&] {
    try {
      built = config::context_entry(table);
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
  // Identifier and product name are used here, before shell_context takes the configuration by
  // move. A scheme handler that cannot be set up does not stop the start.
  const std::string identifier = (*built)->config.identifier;
  (void)platform::SchemeHandler::for_this_program(identifier, (*built)->config.product_name, std::string(kProgramScheme))
      .ensure();
  auto backend = shell::gtk::GtkBackend::open();
  if (!backend) return std::unexpected(std::string(kRunFailed) + ": " + backend.error());
  // The caller gets a bare pointer; ownership of the backend moves on into build.
  if (backend_out) *backend_out = backend->get();
  shell::ShellContext context = shell_context(std::move(**built));
  if (with.adjust) with.adjust(context);
  // The Linux services are made even when with.platform replaces them afterwards, so the thread
  // that reads the TLS roots starts in either case.
  Platform platform = linux_platform();
  if (with.platform) with.platform(platform);
  auto app = assemble(std::move(platform), std::move(*instance)).build(std::move(*backend), std::move(context));
  if (!app) return std::unexpected(std::string(kRunFailed) + ": " + app.error());
  return app;
}

void end_process(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // quick_exit skips the atexit handlers, where the leak check would normally run, so it is called
  // by hand.
  __lsan_do_leak_check();
#endif
  std::quick_exit(code);
}

void run() {
  auto app = start();
  if (!app) fatal(app.error());
  // app is not destroyed on the way out, as end_process leaves without unwinding this function.
  end_process(app->run());
}

}  // namespace vl::app
