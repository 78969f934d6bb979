/*
 * Checks the ways a link can arrive: a second start of the program, the new-url event and the
 * arguments of a cold start, and then read_link on its own. The first two send an event to the
 * main window and bring it forward, while a cold start only records the link for
 * current_links_json to answer. Delivery is queued, so a test runs the backend until idle before
 * it looks at what arrived.
 */
#include "vl/app/deep_links.hpp"

#include <gtest/gtest.h>

#include "vl/shell/headless.hpp"

namespace vl::app {
namespace {

using shell::App;
using shell::headless::Delivered;
using shell::headless::HeadlessBackend;

shell::WindowSpec window(std::string label) {
  shell::WindowSpec w;
  w.label = std::move(label);
  w.page = "index.html";
  return w;
}

struct Fixture {
  HeadlessBackend* backend = nullptr;
  App app;

  Fixture() {
    auto b = std::make_unique<HeadlessBackend>();
    backend = b.get();
    shell::ShellContext ctx;
    ctx.config.windows = {window("main"), window("mascot")};
    shell::Builder builder;
    builder.plugin("deep-link", [](App& a) {
      // One accepted scheme and no link yet, which is why current_links_json answers null on a
      // fresh fixture.
      a.manage<DeepLinkState>(DeepLinkState{{"velmora"}, std::nullopt});
      return shell::Result<void>();
    });
    builder.setup([](App& a) -> shell::Result<void> {
      listen_for_deep_links(a);
      listen_for_deep_links(a);  // once is enough: a second call adds no second listener
      return {};
    });
    app = *builder.build(std::move(b), std::move(ctx));
    // Forgets what the build itself recorded, so that shown() counts from zero.
    backend->clear_ops();
  }
  ~Fixture() { app.shutdown(); }

  int shown() {
    int n = 0;
    for (const auto& op : backend->ops()) n += op.label == "main" && op.op == "show";
    return n;
  }
  // Keeps order and duplicates, so a link delivered twice, say by a doubled listener, would fail
  // the comparison.
  std::vector<std::string> opened() {
    std::vector<std::string> out;
    for (const auto& d : backend->delivered("main")) {
      if (d.event == kLinkOpenedEvent) out.push_back(d.payload);
    }
    return out;
  }
};

// A second start brings the main window forward once even without a link, and once more for the
// link it carries, hence 1 and 2. Only the argument right after the program's path is looked at: a
// link behind "--flag" is ignored.
TEST(SecondStart, HandsItsLinkToTheMainPage) {
  struct Row {
    std::string what;
    std::vector<std::string> args;
    std::vector<std::string> opened;  // payloads of "link://opened"
    int shown;                        // the main window brought forward
  };
  const std::vector<Row> rows = {
      {"no arguments", {"/usr/bin/velmora"}, {}, 1},
      {"a sign-in callback",
       {"/usr/bin/velmora", "velmora://auth/callback?code=abc&state=x"},
       {R"("velmora://auth/callback?code=abc&state=x")"},
       2},
      {"capitals in the scheme", {"/usr/bin/velmora", "VELMORA://canvas/Done"}, {R"("velmora://canvas/Done")"}, 2},
      {"another scheme", {"/usr/bin/velmora", "https://example.com/"}, {}, 1},
      {"a file path", {"/usr/bin/velmora", "/home/ann/notes.pdf"}, {}, 1},
      {"only the first argument counts", {"/usr/bin/velmora", "--flag", "velmora://canvas/done"}, {}, 1},
      {"no URL", {"/usr/bin/velmora", "velmora://a b"}, {}, 1},
  };
  for (const auto& row : rows) {
    Fixture f;
    on_second_instance(f.app, row.args, "/somewhere");
    f.backend->run_until_idle();
    EXPECT_EQ(f.opened(), row.opened) << row.what;
    EXPECT_EQ(f.shown(), row.shown) << row.what;
    // The payload is already a quoted JSON string, so brackets alone turn it into the expected
    // array.
    EXPECT_EQ(current_links_json(f.app), row.opened.empty() ? "null" : "[" + row.opened[0] + "]") << row.what;
    for (const auto& d : f.backend->delivered("mascot")) EXPECT_NE(d.event, kLinkOpenedEvent) << row.what;
  }
}

// A link of another scheme is skipped and its neighbours still go through, but an element that is
// no URL or no string drops the whole list, even the good link before it.
TEST(DeepLinkEvent, ForwardsEachLinkOfTheProgramsSchemeOrNothing) {
  struct Row {
    std::string payload;
    std::vector<std::string> opened;
  };
  const std::vector<Row> rows = {
      {R"(["velmora://canvas/done","velmora://canvas/skip"])", {R"("velmora://canvas/done")", R"("velmora://canvas/skip")"}},
      {R"(["https://x.test/","velmora://canvas/done"])", {R"("velmora://canvas/done")"}},
      {R"(["velmora:canvas"])", {}},
      {R"(["velmora://canvas/done","not a url"])", {}},
      {R"(["velmora://canvas/done",1])", {}},
      {R"("velmora://canvas/done")", {}},
      {R"({"url":"velmora://canvas/done"})", {}},
      {"[", {}},
      {"[]", {}},
  };
  for (const auto& row : rows) {
    Fixture f;
    // The emit itself succeeds for malformed JSON such as "[" too; it is the listener that has to
    // ignore it.
    ASSERT_TRUE(f.app.emit(kNewUrlEvent, row.payload));
    f.backend->run_until_idle();
    EXPECT_EQ(f.opened(), row.opened) << row.payload;
    // One show for each link and none besides, unlike a second start, which adds one of its own.
    EXPECT_EQ(f.shown(), static_cast<int>(row.opened.size())) << row.payload;
  }
}

TEST(DeepLinks, AColdStartsLinkIsCurrent) {
  Fixture f;
  EXPECT_EQ(current_links_json(f.app), "null");
  record_launch_link(f.app, {"/usr/bin/velmora"});
  EXPECT_EQ(current_links_json(f.app), "null");
  // The scheme is recorded in lower case; the rest of the link keeps its spelling.
  record_launch_link(f.app, {"/usr/bin/velmora", "Velmora://auth/callback?code=1"});
  EXPECT_EQ(current_links_json(f.app), R"(["velmora://auth/callback?code=1"])");
  f.backend->run_until_idle();
  EXPECT_TRUE(f.opened().empty()) << "a cold start's link waits for the page to ask";
}

TEST(DeepLinks, TheUrlReader) {
  // In the dot-segment row, "b/.." cancels out, "%2E%2e" counts as ".." and removes c, and the
  // last "." leaves a slash: /a/d/. The port 0080 becomes 80. Literals such as "\xC3\xA9" "cole"
  // are split because a hex escape would otherwise swallow the c as another digit.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"velmora://x", "velmora://x"},
      {"  VeLmOra://X/Y?Q#F \n", "velmora://X/Y?Q#F"},
      {"velmora://a\tb\nc", "velmora://abc"},
      {"mailto:a@b", "mailto:a@b"},
      {"x+y-z.w:rest", "x+y-z.w:rest"},
      {"", std::nullopt},
      {"/abs/path", std::nullopt},
      {"1abc:x", std::nullopt},
      {":x", std::nullopt},
      // written back escaped as the URL writer escapes each part; only what is no URL is refused
      {"velmora://auth/callback?code=a b&state=\"x\"", "velmora://auth/callback?code=a%20b&state=%22x%22"},
      {"velmora://x/a b\"c<d>e`f{g}h|i^j\\k", "velmora://x/a%20b%22c%3Cd%3Ee%60f%7Bg%7Dh|i^j\\k"},
      {"velmora://x/?q=<a>`{b}|^", "velmora://x/?q=%3Ca%3E`{b}|^"},
      {"velmora://x/#f \"<a>`{b}|^", "velmora://x/#f%20%22%3Ca%3E%60{b}|^"},
      {"velmora://\xC3\xA9" "cole/\xC3\xA9?\xC3\xA9#\xC3\xA9", "velmora://%C3%A9cole/%C3%A9?%C3%A9#%C3%A9"},
      {"velmora://x/a\x01" "b\x7F", "velmora://x/a%01b%7F"},
      {"velmora://x/a/./b/../c/%2E%2e/d/.", "velmora://x/a/d/"},
      {"velmora://u s:p@x:0080/", "velmora://u%20s:p@x:80/"},
      {"velmora:///only/a/path", "velmora:///only/a/path"},
      {"mailto:ann lee@x.test", "mailto:ann lee@x.test"},
      {"velmora://a b", std::nullopt},
      {"velmora://a<b>", std::nullopt},
      {"velmora://a^b/", std::nullopt},
      {"velmora://a|b/", std::nullopt},
      {"velmora://u@/x", std::nullopt},
      {"velmora://x:99999/", std::nullopt},
      {"velmora://x:8a/", std::nullopt},
      {"velmora://[::1/", std::nullopt},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(read_link(text), want) << text;
}

}  // namespace
}  // namespace vl::app
