// The GTK backend against a real X server (Xvfb, started here) and a real WebKitGTK webview.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "vl/shell/guard.hpp"
#include "vl/shell/gtk.hpp"
#include "vl/shell/xvfb.hpp"

namespace vl::shell {
namespace {

using namespace std::chrono_literals;

// Scripts may come only from the page's own origin, with no 'unsafe-inline', so the inline script
// in the page must not run. Inline styles are allowed.
constexpr const char* kPolicy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";

constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><title>Velmora</title><link rel="stylesheet" href="/page.css"></head>
<body><h1>Velmora</h1><p>The shell's own page.</p>
<script>window.inlineRan = true;</script>
<script src="/page.js"></script></body></html>)HTML";

// Gathers one result per step into a single report. 'Ping' differs from 'ping' only in case and
// must be unknown, and the typed array takes the bytes form of the message. The listener is
// registered before the report goes out, so once the test sees the report, events sent to the page
// have someone to hear them.
constexpr const char* kScript = R"JS(
const ipc = window.__VL_IPC__;
(async () => {
  const report = { inline: window.inlineRan === true, label: ipc.label };
  report.ping = await ipc.invoke('ping', { n: 41 });
  try { await ipc.invoke('Ping', {}); } catch (e) { report.unknown = e; }
  try { await ipc.invoke('ping', new Uint8Array([1, 2])); } catch (e) { report.bytes = e; }
  await ipc.listen('test://event', (e) => ipc.invoke('report', { event: e.payload }));
  await ipc.invoke('report', report);
})();
)JS";

class TestPages final : public PageSource {
 public:
  std::optional<PageResponse> serve(std::string_view path) const override {
    if (path == "/page.js") return PageResponse{"text/javascript", kScript, std::nullopt};
    if (path == "/page.css") return PageResponse{"text/css", "body{background:#1e6b52;color:#fff;font:24px sans-serif}", std::nullopt};
    if (path == "/" || path == "/index.html") return PageResponse{"text/html", kPage, kPolicy};
    return std::nullopt;
  }
};

class EventGate final : public CommandGate {
 public:
  // Admits only the two event operations. The page's ping and report still get through, and an
  // unknown name is expected to fail with "not found" rather than with this refusal, so the
  // program's own commands do not depend on this gate.
  Result<UrlScope> check(std::string_view key, std::string_view) const override {
    if (key == "plugin:event|listen" || key == "plugin:event|unlisten") return UrlScope{};
    return std::unexpected("Command " + std::string(key) + " not allowed by ACL");
  }
};

// Runs one window through its life: first report, events, refused navigations, then a picture. The
// steps share the reports list and build on each other, so its indexes count from the start of the
// test.
TEST(GtkShell, ServesPagesUnderThePolicyAnswersCommandsDeliversEventsAndGuardsNavigation) {
  auto x = testing::Xvfb::start();
  ASSERT_TRUE(x) << x.error();
  auto opened = gtk::GtkBackend::open();
  ASSERT_TRUE(opened) << opened.error();
  // Taken before the backend is moved into build(); the pointer stays good because only ownership
  // moves, not the object.
  gtk::GtkBackend* gtk = opened->get();

  std::vector<std::string> reports;
  std::vector<std::string> refused;
  Builder builder;
  builder.plugin("navigation-guard", [&](App& app) -> Result<void> {
    Builder::add_navigation_hook(app, [&](std::string_view url) {
      auto parsed = parse_url(url);
      bool ok = parsed && allow_navigation_on_linux(*parsed);
      // Keeps the refused addresses so the test can wait for a refusal, which leaves no other
      // trace in the page.
      if (!ok) refused.emplace_back(url);
      return ok;
    });
    return {};
  });
  builder.invoke_handler([&](App&, Invocation& call) {
    if (call.name == "ping") {
      // The page's Uint8Array [1, 2] travels as "0102" and arrives here as Bytes; the failure text
      // becomes the value its promise rejects with.
      if (std::holds_alternative<Bytes>(call.args)) {
        call.responder.fail("bytes");
      } else {
        // The arguments are JSON text already, so {"n":41} goes back as it came.
        call.responder.ok(std::get<std::string>(call.args));
      }
      return true;
    }
    if (call.name == "report") {
      reports.push_back(std::get<std::string>(call.args));
      call.responder.ok_null();
      return true;
    }
    // False means the name is not handled here, which the page sees as "Command Ping not found".
    return false;
  });
  ShellContext ctx;
  WindowSpec main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Velmora";
  main.inner_size = {640, 400};
  // Starts hidden, so the page has to load and report without being shown; show() comes just
  // before the picture.
  main.visible = false;
  ctx.config.windows.push_back(main);
  ctx.pages = std::make_shared<TestPages>();
  ctx.gate = std::make_shared<EventGate>();
  auto built = builder.build(std::move(*opened), std::move(ctx));
  ASSERT_TRUE(built) << built.error();
  App app = *built;

  ASSERT_TRUE(gtk->run_until([&] { return !reports.empty(); }, 60s)) << "the page never reported";
  // Compared as text, so the keys must stand in the order the script sets them.
  EXPECT_EQ(reports[0],
            R"({"inline":false,"label":"main","ping":{"n":41},"unknown":"Command Ping not found","bytes":"bytes"})");

  ASSERT_TRUE(app.emit_to("main", "test://event", R"({"seq":1})"));
  ASSERT_TRUE(gtk->run_until([&] { return reports.size() >= 2; }, 20s)) << "the event did not reach the page";
  EXPECT_EQ(reports[1], R"({"event":{"seq":1}})");
  // Events arrive in the order sent, their text as it was: characters beyond ASCII, a line
  // separator inside a string, and a stray byte, which reads as U+FFFD.
  ASSERT_TRUE(app.emit_to("main", "test://event", "{\"seq\":2,\"text\":\"na\xC3\xAFve \xE2\x80\xA8 caf\xC3\xA9\"}"));
  // The literal is split after \xFF because a hex escape takes every hex digit that follows, and
  // "b" is one.
  ASSERT_TRUE(app.emit_to("main", "test://event", "{\"seq\":3,\"text\":\"a\xFF" "b\"}"));
  ASSERT_TRUE(app.emit_to("main", "test://event", R"({"seq":4,"list":[1,{"deep":null}]})"));
  // Five is the first report plus four events.
  ASSERT_TRUE(gtk->run_until([&] { return reports.size() >= 5; }, 20s)) << "the events did not all reach the page";
  EXPECT_EQ(reports[2], "{\"event\":{\"seq\":2,\"text\":\"na\xC3\xAFve \xE2\x80\xA8 caf\xC3\xA9\"}}");
  EXPECT_EQ(reports[3], "{\"event\":{\"seq\":3,\"text\":\"a\xEF\xBF\xBD" "b\"}}");
  EXPECT_EQ(reports[4], R"({"event":{"seq":4,"list":[1,{"deep":null}]}})");

  // Each target must be turned away by the hook. Clearing the list first makes the wait end on
  // this target's refusal and not on an earlier one.
  for (const char* target : {"https://example.com/", "http://vlapp.localhost/index.html", "http://localhost:1420/"}) {
    refused.clear();
    gtk->evaluate("main", std::string("location.href = '") + target + "'");
    ASSERT_TRUE(gtk->run_until([&] { return !refused.empty(); }, 20s)) << target;
    EXPECT_EQ(refused[0], target);
  }
  EXPECT_EQ(*app.window("main")->url(), "vlapp://localhost/index.html");

  ASSERT_TRUE(app.window("main")->show());
  // The outer optional says whether the callback has run, the inner Result whether the capture
  // worked.
  std::optional<Result<gtk::GtkBackend::Pixels>> shot;
  gtk->capture("main", [&](Result<gtk::GtkBackend::Pixels> px) { shot = std::move(px); });
  ASSERT_TRUE(gtk->run_until([&] { return shot.has_value(); }, 30s)) << "no picture of the window";
  ASSERT_TRUE(*shot) << shot->error();
  std::set<std::uint32_t> colours;
  // Three bytes make a pixel, packed as 0xRRGGBB: 30, 107, 82 gives 0x1e6b52, the body's
  // background in page.css. The bound i + 2 keeps a short tail from being read past the end.
  for (std::size_t i = 0; i + 2 < (*shot)->rgb.size(); i += 3) {
    colours.insert(static_cast<std::uint32_t>((*shot)->rgb[i] << 16 | (*shot)->rgb[i + 1] << 8 | (*shot)->rgb[i + 2]));
  }
  EXPECT_GT(colours.size(), 2u) << "the window is blank";
  EXPECT_TRUE(colours.contains(0x1e6b52)) << "the page's own style did not apply";
  EXPECT_GE((*shot)->width, 600);
  app.shutdown();
}

// Software GL (where WebKit is told to paint on the CPU): Mesa told so, or no render node to open.
TEST(GtkShell, SoftwareGlIsMesaToldSoOrNoRenderNode) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's folders, and the
  // removal clears what an earlier run with the same id left.
  const fs::path root = fs::temp_directory_path() / ("vl-dri-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const auto folder = [&](std::string_view name, std::initializer_list<const char*> entries) {
    const fs::path dir = root / name;
    fs::create_directories(dir);
    // Empty plain files take the place of device nodes.
    for (const char* entry : entries) std::ofstream(dir / entry) << "";
    return dir;
  };
  const fs::path gpu = folder("gpu", {"card0", "renderD128"});
  const fs::path display_only = folder("display-only", {"card0", "renderD"});
  // An unset, empty, "0" or "False" variable does not ask for software, so the folder decides.
  // "renderD" without a number is no render node, and a missing folder means software even when
  // the variable says "0".
  const struct {
    fs::path dri;
    const char* always_software;
    bool software;
  } cases[] = {
      {gpu, nullptr, false},
      {gpu, "", false},
      {gpu, "0", false},
      {gpu, "False", false},
      {gpu, "1", true},
      {gpu, "true", true},
      {display_only, nullptr, true},
      {root / "missing", nullptr, true},
      {root / "missing", "0", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gtk::software_gl(c.dri, c.always_software), c.software)
        << c.dri.filename() << " with LIBGL_ALWAYS_SOFTWARE=" << (c.always_software ? c.always_software : "(unset)");
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace vl::shell
