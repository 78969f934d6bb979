// The shell's costs against bare WebKitGTK in the same run:
// - start-up to the main page loaded: the program's whole start (context thread, shell, plugins,
//   windows) against a minimal GTK window whose webview loads the same page from the same table;
// - a command's round trip from the page to native and back, against a bare script evaluation
//   round trip from native to the page and back.
// Runs on the current display, or on a private Xvfb when there is none, with a private bus, keyring
// and runtime, data and configuration folders.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vl/app/run.hpp"
#include "vl/assets/web.hpp"
#include "vl/config/assets.hpp"
#include "vl/shell/xvfb.hpp"
#include "vl/testing/private_bus.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kStarts = 5;
constexpr int kRoundTrips = 1000;
constexpr int kBatch = 25;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = done();
  while (!ok && Clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

void drain() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

// ---- the peer: a bare window with a webview on the same pages

struct Bare {
  std::unique_ptr<vl::config::AssetTable> table = std::make_unique<vl::config::EmbeddedAssets>(vl::assets::web());
  std::string policy;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool loaded = false;

  static void serve(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<Bare*>(self_ptr);
    auto served = vl::config::serve(*self->table, webkit_uri_scheme_request_get_path(request), self->policy);
    if (!served) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
      return;
    }
    GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->body.size()));
    webkit_uri_scheme_response_set_content_type(response, std::string(served->mime).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  void open() {
    context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "vlapp", serve, this, nullptr);
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                       if (e == WEBKIT_LOAD_FINISHED) static_cast<Bare*>(self)->loaded = true;
                     }),
                     this);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(window);
    webkit_web_view_load_uri(view, "vlapp://localhost/index.html");
  }
  void close() {
    gtk_widget_destroy(window);
    drain();
    g_object_unref(context);
  }
};

double bare_start() {
  auto t0 = Clock::now();
  Bare bare;
  bare.open();
  if (!pump_until([&] { return bare.loaded; }, 60s)) std::fprintf(stderr, "bare page did not load\n");
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  bare.close();
  return ms;
}

double program_start() {
  auto t0 = Clock::now();
  vl::shell::gtk::GtkBackend* gtk = nullptr;
  auto app = vl::app::start(&gtk);
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    std::exit(1);
  }
  if (!gtk->run_until([&] { return gtk->loaded("main"); }, 60s)) std::fprintf(stderr, "main page did not load\n");
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  app->shutdown();
  return ms;
}

// Runs `script` in the main page, then reads the JSON of window.__bench once it is set.
std::optional<std::string> page_result(vl::shell::gtk::GtkBackend& gtk, const std::string& script) {
  gtk.evaluate("main", script);
  std::optional<std::string> out;
  pump_until(
      [&] {
        std::optional<vl::shell::Result<std::string>> got;
        gtk.evaluate("main", "window.__bench === undefined ? null : window.__bench",
                     [&](vl::shell::Result<std::string> r) { got = std::move(r); });
        pump_until([&] { return got.has_value(); }, 10s);
        if (got && *got && **got != "null") out = **got;
        return out.has_value();
      },
      120s);
  return out;
}

}  // namespace

int main() {
  std::shared_ptr<int> first = std::make_shared<int>(0);  // see webkit.cmake
  first.reset();
  std::optional<vl::shell::testing::Xvfb> x;
  if (!std::getenv("DISPLAY")) {
    auto started = vl::shell::testing::Xvfb::start(1600, 1000);
    if (!started) {
      std::fprintf(stderr, "%s\n", started.error().c_str());
      return 1;
    }
    x.emplace(std::move(*started));
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  vl::testing::PrivateSession session("vl-shell-bench");
  if (!session.running()) {
    std::fprintf(stderr, "no private bus with a keyring\n");
    return 1;
  }

  // Start-up, interleaved so that both sides see the same machine.
  program_start();  // warms the caches both sides share
  std::vector<double> ours, bare;
  for (int i = 0; i < kStarts; ++i) {
    ours.push_back(program_start());
    bare.push_back(bare_start());
  }
  const double ours_start = median(ours), bare_start_ms = median(bare);
  std::printf("start-up to the main page loaded: program %.1f ms, bare WebKitGTK window %.1f ms (median of %d)\n",
              ours_start, bare_start_ms, kStarts);
  std::printf("ratio: start-up program / bare window = %.2f (target <= 1.2)\n", ours_start / bare_start_ms);
  std::fflush(stdout);

  // Round trips on one running program.
  vl::shell::gtk::GtkBackend* gtk = nullptr;
  auto app = vl::app::start(&gtk);
  if (!app || !gtk->run_until([&] { return gtk->loaded("main"); }, 60s)) return 1;
  // The page's clock is coarse, so calls are timed in batches and the batch median divided out.
  auto command = page_result(*gtk, R"JS((async () => {
    const t = [];
    for (let b = 0; b < )JS" + std::to_string(kRoundTrips / kBatch) + R"JS(; ++b) {
      const s = performance.now();
      for (let i = 0; i < )JS" + std::to_string(kBatch) + R"JS(; ++i) await window.__VL_IPC__.invoke('smoke_record_seconds', {});
      t.push((performance.now() - s) / )JS" + std::to_string(kBatch) + R"JS();
    }
    t.sort((a, b) => a - b);
    window.__bench = t[t.length >> 1];
  })();)JS");
  std::vector<double> evals;
  for (int i = 0; i < kRoundTrips; ++i) {
    bool done = false;
    auto t0 = Clock::now();
    gtk->evaluate("main", "1", [&](vl::shell::Result<std::string>) { done = true; });
    gtk->run_until([&] { return done; }, 10s);
    evals.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  if (!command) {
    std::fprintf(stderr, "the page's round trips did not finish\n");
    return 1;
  }
  std::fflush(stdout);
  char* end = nullptr;
  const double command_ms = std::strtod(command->c_str(), &end), eval_ms = median(evals);
  if (end == command->c_str()) {
    std::fprintf(stderr, "the page answered %s\n", command->c_str());
    return 1;
  }
  std::printf("command round trip page -> native -> page: median of %d-call batches %.3f ms a call (target <= 1 ms); "
              "bare script evaluation native -> page -> native: median %.3f ms (%d each)\n",
              kBatch, command_ms, eval_ms, kRoundTrips);
  std::printf("ratio: command round trip / script evaluation round trip = %.2f\n", command_ms / eval_ms);
  app->shutdown();
  return 0;
}
