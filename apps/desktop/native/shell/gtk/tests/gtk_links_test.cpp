// A link with target "_blank" in a real WebKitGTK webview (on its own Xvfb, started here): GDK
// holds one display connection for the process, so this runs in a binary of its own.

#include <gtest/gtest.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "vl/shell/gtk.hpp"
#include "vl/shell/link_script.hpp"
#include "vl/shell/xvfb.hpp"

namespace vl::shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPolicy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";

constexpr const char* kLinkPage = R"HTML(<!doctype html>
<html><head><title>Links</title></head>
<body style="margin:0"><a id="out" href="https://example.com/a" target="_blank"
   style="display:block;position:fixed;inset:0;background:#123456">out</a>
<script src="/links.js"></script></body></html>)HTML";

constexpr const char* kLinkScript = R"JS(
window.addEventListener('load', () => window.__VL_IPC__.invoke('report', { loaded: true }));
)JS";

class LinkPages final : public PageSource {
 public:
  std::optional<PageResponse> serve(std::string_view path) const override {
    if (path == "/links.js") return PageResponse{"text/javascript", kLinkScript, std::nullopt};
    if (path == "/links.html") return PageResponse{"text/html", kLinkPage, kPolicy};
    return std::nullopt;
  }
};

// Admits the shell's open operation only.
class ShellOpenGate final : public CommandGate {
 public:
  Result<UrlScope> check(std::string_view key, std::string_view) const override {
    if (key == kShellOpenCommand) return UrlScope{};
    return std::unexpected("Command " + std::string(key) + " not allowed by ACL");
  }
};

// A `_blank` link clicked by a real pointer press in the webview reaches the link opener exactly
// once, and the page stays where it is. The shell's link script sends the same click to its own
// open operation once, and leaves the click to the webview.
TEST(GtkShell, ABlankLinkClickedInThePageReachesTheLinkOpenerOnce) {
  auto x = testing::Xvfb::start();
  ASSERT_TRUE(x) << x.error();
  auto opened = gtk::GtkBackend::open();
  ASSERT_TRUE(opened) << opened.error();
  gtk::GtkBackend* gtk = opened->get();

  bool loaded = false;
  std::vector<std::string> links;
  Builder builder;
  builder.plugin("opener", [&](App& app) -> Result<void> {
    Builder::set_link_opener(app, [&](App&, std::string_view label, std::string_view url) {
      links.push_back(std::string(label) + " " + std::string(url));
    });
    return {};
  });
  std::vector<std::string> shell_opened;
  builder.plugin("shell", [&](App& app) -> Result<void> {
    Builder::add_page_script(app, std::string(kShellLinkScript));
    Builder::add_plugin_command(app, std::string(kShellOpenCommand), [&](App&, Invocation& call, const UrlScope&) {
      shell_opened.push_back(std::get<std::string>(call.args));
      call.responder.ok_null();
    });
    return {};
  });
  builder.invoke_handler([&](App&, Invocation& call) {
    if (call.name != "report") return false;
    loaded = true;
    call.responder.ok_null();
    return true;
  });
  ShellContext ctx;
  WindowSpec links_window;
  links_window.label = "links";
  links_window.page = "links.html";
  links_window.title = "Links";
  links_window.inner_size = {320, 200};
  links_window.visible = true;
  ctx.config.windows.push_back(links_window);
  ctx.pages = std::make_shared<LinkPages>();
  ctx.gate = std::make_shared<ShellOpenGate>();
  auto built = builder.build(std::move(*opened), std::move(ctx));
  ASSERT_TRUE(built) << built.error();
  App app = *built;
  ASSERT_TRUE(gtk->run_until([&] { return loaded; }, 60s)) << "the page never loaded";

  GtkWindow* toplevel = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it; it = it->next) {
    auto* w = GTK_WINDOW(it->data);
    if (std::string_view(gtk_window_get_title(w) ? gtk_window_get_title(w) : "") == "Links") toplevel = w;
  }
  g_list_free(all);
  ASSERT_NE(toplevel, nullptr);
  // A real pointer press, through the X server's test extension, in the middle of the window.
  int left = 0;
  int top = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(toplevel)), &left, &top);
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XTestFakeMotionEvent(display, -1, left + 160, top + 100, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);

  ASSERT_TRUE(gtk->run_until([&] { return !links.empty(); }, 20s)) << "the click never reached the opener";
  EXPECT_FALSE(gtk->run_until([&] { return links.size() > 1; }, 1s)) << "the opener ran more than once";
  EXPECT_EQ(links, std::vector<std::string>{"links https://example.com/a"});
  ASSERT_TRUE(gtk->run_until([&] { return !shell_opened.empty(); }, 20s)) << "the shell's script sent nothing";
  EXPECT_FALSE(gtk->run_until([&] { return shell_opened.size() > 1; }, 500ms));
  EXPECT_EQ(shell_opened, std::vector<std::string>{R"({"path":"https://example.com/a"})"});
  EXPECT_EQ(*app.window("links")->url(), "vlapp://localhost/links.html");
  app.shutdown();
}

}  // namespace
}  // namespace vl::shell
