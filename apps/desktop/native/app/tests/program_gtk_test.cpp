// The program as start-up assembles it (plugins, dispatcher, allow-list, guard) on the real GTK
// backend under a private Xvfb, with a test page served under the program's own policy.

#include <gtest/gtest.h>

#include <set>

#include "vl/app/run.hpp"
#include "vl/assets/web.hpp"
#include "vl/shell/gtk.hpp"
#include "vl/shell/xvfb.hpp"

namespace vl::app {
namespace {

using namespace std::chrono_literals;

// The inline script is there to be blocked: the page reports whether it ran. The background colour
// is looked for in the captured pixels at the end.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><title>Velmora</title></head>
<body style="background:#203040;color:#f0f0f0;font:28px sans-serif"><h1>Velmora test page</h1>
<script>window.inlineRan = true;</script>
<script type="module" src="/test.js"></script></body></html>)HTML";

// Refused calls are caught into the report, so an expected error does not stop the script before
// it reports. The ping listener is in place before the first report goes out, which lets the test
// send its ping as soon as that report arrives.
constexpr const char* kScript = R"JS(
const ipc = window.__VL_IPC__;
const report = (payload) => ipc.emit('test://report', payload);
(async () => {
  const r = { inline: window.inlineRan === true };
  r.smoke = await ipc.invoke('smoke_record_seconds');
  try { await ipc.invoke('catch_up', {}); } catch (e) { r.catchUp = e; }
  try { await ipc.invoke('plugin:window|set_size', {}); } catch (e) { r.acl = e; }
  r.shown = await ipc.invoke('main_show');
  await ipc.listen('test://ping', (e) => report({ pong: e.payload }));
  window.reportAgain = () => report({ still: location.href });
  await report(r);
})();
)JS";

// The program's pages, plus a test page under the program's own policy for pages.
class TestPages final : public shell::PageSource {
 public:
  explicit TestPages(std::shared_ptr<const shell::PageSource> real) : real_(std::move(real)) {}
  std::optional<shell::PageResponse> serve(std::string_view path) const override {
    if (path == "/test.js") return shell::PageResponse{"text/javascript", kScript, std::nullopt};
    // Borrows the policy of the real index page, which must exist since the result is dereferenced
    // unchecked. With a policy of its own the page would prove nothing about the program's.
    if (path == "/test.html") return shell::PageResponse{"text/html", kPage, real_->serve("/index.html")->csp};
    return real_->serve(path);
  }

 private:
  std::shared_ptr<const shell::PageSource> real_;
};

TEST(Program, StartsOnGtkAnswersThroughTheDispatcherAndKeepsToItsOwnPages) {
  // The display has to be up before GTK opens, and it outlives the app because x lives to the end
  // of the test.
  auto x = shell::testing::Xvfb::start();
  ASSERT_TRUE(x) << x.error();
  auto opened = shell::gtk::GtkBackend::open();
  ASSERT_TRUE(opened) << opened.error();
  // Kept for driving the loop, as build takes over the owning pointer.
  shell::gtk::GtkBackend* gtk = opened->get();
  auto context = config::context_entry(assets::web());
  ASSERT_TRUE(context) << context.error();
  shell::ShellContext ctx = shell_context(std::move(*context));
  // The argument is copied before the assignment, so the wrapper holds the original source and not
  // itself.
  ctx.pages = std::make_shared<TestPages>(ctx.pages);
  ctx.config.windows.at(0).page = "test.html";
  auto built = assemble(linux_platform()).build(std::move(*opened), std::move(ctx));
  ASSERT_TRUE(built) << built.error();
  shell::App app = *built;

  std::vector<std::string> reports;
  // Registered before the loop first runs, so that the page's first report cannot be missed.
  app.listen("test://report", [&](const std::string& payload) { reports.push_back(payload); });
  ASSERT_TRUE(gtk->run_until([&] { return !reports.empty(); }, 60s)) << "the page never reported";
  EXPECT_EQ(reports[0],
            R"({"inline":false,"smoke":null,)"
            R"("catchUp":"invalid args `windowMin` for command `catch_up`: command catch_up missing required key windowMin",)"
            R"("acl":"Command plugin:window|set_size not allowed by ACL","shown":null})");
  EXPECT_TRUE(*app.window("main")->is_visible());

  ASSERT_TRUE(app.emit("test://ping", "[1,\"two\"]"));
  ASSERT_TRUE(gtk->run_until([&] { return reports.size() >= 2; }, 20s));
  EXPECT_EQ(reports[1], R"({"pong":[1,"two"]})");

  bool evaluated = false;
  // The script tries to leave for a foreign address. The callback only tells that it has run;
  // whether the page stayed is settled by the next report.
  gtk->evaluate("main", "location.href = 'https://example.com/'; 1", [&](auto) { evaluated = true; });
  ASSERT_TRUE(gtk->run_until([&] { return evaluated; }, 20s));
  // The function lives on the test page's window object, so it could not answer after a
  // navigation.
  gtk->evaluate("main", "window.reportAgain()");
  ASSERT_TRUE(gtk->run_until([&] { return reports.size() >= 3; }, 20s)) << "the page went away";
  EXPECT_EQ(reports[2], R"({"still":"vlapp://localhost/test.html"})");
  EXPECT_EQ(*app.window("main")->url(), "vlapp://localhost/test.html");

  // The outer optional says whether the callback has come, the inner result whether the capture
  // worked.
  std::optional<shell::Result<shell::gtk::GtkBackend::Pixels>> shot;
  gtk->capture("main", [&](auto px) { shot = std::move(px); });
  ASSERT_TRUE(gtk->run_until([&] { return shot.has_value(); }, 30s));
  ASSERT_TRUE(*shot) << shot->error();
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i + 2 < (*shot)->rgb.size(); i += 3) {
    // Packs three bytes into one number, red highest: 0x20, 0x30, 0x40 become 0x203040. The loop
    // bound leaves out an incomplete last pixel.
    colours.insert(static_cast<std::uint32_t>((*shot)->rgb[i] << 16 | (*shot)->rgb[i + 1] << 8 | (*shot)->rgb[i + 2]));
  }
  EXPECT_GT(colours.size(), 2u) << "the main window is blank";
  EXPECT_TRUE(colours.contains(0x203040));
  EXPECT_EQ((*shot)->width, 1100);
  app.shutdown();
}

}  // namespace
}  // namespace vl::app
