// A page whose web process ends, in a real WebKitGTK webview (on its own Xvfb, started here): GDK
// holds one display connection for the process, so this runs in a binary of its own.

#include <gtest/gtest.h>

#include "vl/shell/gtk.hpp"
#include "vl/shell/xvfb.hpp"

namespace vl::shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPolicy = "default-src 'self'; script-src 'self'";

constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><title>Velmora</title></head><body><p>A page.</p><script src="/page.js"></script></body></html>)HTML";

// Reports itself once loaded, then each event it hears.
constexpr const char* kScript = R"JS(
const ipc = window.__VL_IPC__;
(async () => {
  await ipc.listen('test://event', (e) => ipc.invoke('report', { event: e.payload }));
  await ipc.invoke('report', { label: ipc.label });
})();
)JS";

class CountingPages final : public PageSource {
 public:
  std::optional<PageResponse> serve(std::string_view path) const override {
    if (path == "/page.js") return PageResponse{"text/javascript", kScript, std::nullopt};
    if (path == "/page.html") return PageResponse{"text/html", kPage, kPolicy};
    return std::nullopt;
  }
};

class EventGate final : public CommandGate {
 public:
  Result<UrlScope> check(std::string_view key, std::string_view) const override {
    if (key == "plugin:event|listen" || key == "plugin:event|unlisten") return UrlScope{};
    return std::unexpected("Command " + std::string(key) + " not allowed by ACL");
  }
};

// A page whose web process ends comes back: loaded again in the same window, which the host hears,
// and answering as before; one that ends again soon after waits before it loads again.
TEST(GtkShell, APageWhoseWebProcessEndsIsLoadedAgainAndAnswers) {
  auto x = testing::Xvfb::start();
  ASSERT_TRUE(x) << x.error();
  auto opened = gtk::GtkBackend::open();
  ASSERT_TRUE(opened) << opened.error();
  gtk::GtkBackend* gtk = opened->get();

  std::vector<std::string> reports;
  int reloaded = 0;
  Builder builder;
  builder.invoke_handler([&](App&, Invocation& call) {
    if (call.name != "report") return false;
    reports.push_back(std::get<std::string>(call.args));
    call.responder.ok_null();
    return true;
  });
  builder.on_window_event([&](App&, const std::string& label, WindowEvent& event) {
    if (label == "main" && event.kind == WindowEvent::Kind::Reloaded) ++reloaded;
  });
  ShellContext ctx;
  WindowSpec main;
  main.label = "main";
  main.page = "page.html";
  main.inner_size = {640, 400};
  ctx.config.windows.push_back(main);
  ctx.pages = std::make_shared<CountingPages>();
  ctx.gate = std::make_shared<EventGate>();
  auto built = builder.build(std::move(*opened), std::move(ctx));
  ASSERT_TRUE(built) << built.error();
  App app = *built;
  ASSERT_TRUE(gtk->run_until([&] { return reports.size() == 1; }, 60s)) << "the page never reported";
  const std::string first_load = reports[0];

  gtk->end_page_process("main");
  ASSERT_TRUE(gtk->run_until([&] { return reports.size() == 2 && reloaded == 1; }, 60s))
      << "the page did not come back: " << reports.size() << " reports, " << reloaded << " reloads heard";
  EXPECT_EQ(reports[1], first_load) << "the page came back as another";
  EXPECT_TRUE(*app.window("main")->is_visible());
  ASSERT_TRUE(app.emit_to("main", "test://event", R"({"seq":1})"));
  ASSERT_TRUE(gtk->run_until([&] { return reports.size() == 3; }, 20s)) << "the page that came back does not answer";
  EXPECT_EQ(reports[2], R"({"event":{"seq":1}})");

  // Ended again soon after: it waits (2 s, for a second quick end) before it loads again.
  gtk->end_page_process("main");
  EXPECT_FALSE(gtk->run_until([&] { return reports.size() > 3; }, 500ms)) << "a page that keeps ending loads again at once";
  ASSERT_TRUE(gtk->run_until([&] { return reports.size() == 4 && reloaded == 2; }, 60s)) << "the page did not come back again";
  app.shutdown();
}

TEST(GtkShell, APageThatKeepsEndingWaitsLongerEachTimeUpToAMinute) {
  const struct {
    int quick_ends;
    std::chrono::milliseconds wait;
  } cases[] = {{0, 0ms}, {1, 1s}, {2, 2s}, {3, 4s}, {6, 32s}, {7, 60s}, {1000, 60s}};
  for (const auto& c : cases) EXPECT_EQ(gtk::reload_delay(c.quick_ends), c.wait) << c.quick_ends << " quick ends";
}

}  // namespace
}  // namespace vl::shell
