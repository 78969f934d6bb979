/*
 * Pins the text form of page calls: a kind letter (j for text, b for lower-case hex), the name, a
 * line feed, then the arguments. The first two tests check decoding and answer wrapping on their
 * own. The third posts the same form to a headless backend, so a message passes through decoding,
 * the invoke handler and the wrapped answer in one go.
 */
#include <gtest/gtest.h>

#include "vl/shell/headless.hpp"
#include "vl/shell/page_call.hpp"

namespace vl::shell {
namespace {

TEST(PageCall, DecodesTheTwoFormsAndRefusesEverythingElse) {
  const std::string malformed(kMalformedCall);
  struct Row {
    std::string_view message;
    std::expected<PageCall, std::string> call;
  } rows[] = {
      {"jassist\n{}", PageCall{"assist", std::string("{}")}},
      {"jcatch_up\n{\"windowMin\":3}", PageCall{"catch_up", std::string("{\"windowMin\":3}")}},
      {"jx\n", PageCall{"x", std::string()}},
      {"j\n{}", PageCall{"", std::string("{}")}},
      {"ja\nb\nc", PageCall{"a", std::string("b\nc")}},  // the first line feed ends the name
      {"bplugin:x|y\n00ff7a", PageCall{"plugin:x|y", Bytes{{0x00, 0xff, 0x7a}}}},
      {"bx\n", PageCall{"x", Bytes{}}},
      {"bx\n0", std::unexpected(malformed)},    // half a byte
      {"bx\n0F", std::unexpected(malformed)},   // upper case is not the page's form
      {"bx\nzz", std::unexpected(malformed)},
      {"xassist\n{}", std::unexpected(malformed)},
      {"jassist{}", std::unexpected(malformed)},
      {"j", std::unexpected(malformed)},
      {"", std::unexpected(malformed)},
  };
  for (const Row& row : rows) EXPECT_EQ(decode_page_call(row.message), row.call) << row.message;
}

TEST(PageCall, AnswersAreWrappedAsOkOrErr) {
  EXPECT_EQ(encode_page_answer({true, "null"}), R"({"ok":null})");
  EXPECT_EQ(encode_page_answer({false, R"("no \"way\"")"}), R"({"err":"no \"way\""})");
}

TEST(PageCall, TheHeadlessBackendTakesTheWireForm) {
  auto owned = std::make_unique<headless::HeadlessBackend>();
  // build() takes over the backend, so this plain pointer is kept to post messages; it is used
  // only before shutdown().
  auto* backend = owned.get();
  ShellContext ctx;
  WindowSpec main;
  main.label = "main";
  ctx.config.windows.push_back(main);
  Builder builder;
  builder.invoke_handler([](App&, Invocation& call) {
    // False leaves the call unclaimed, which gives the "Command none not found" answer below.
    if (call.name != "size") return false;
    const auto* bytes = std::get_if<Bytes>(&call.args);
    call.responder.ok(bytes ? std::to_string(bytes->data.size()) : "\"text\"");
    return true;
  });
  App app = *builder.build(std::move(owned), std::move(ctx));
  // Four hex digits decode to two bytes, hence 2.
  EXPECT_EQ(backend->post_message("main", "bsize\n0102"), R"({"ok":2})");
  EXPECT_EQ(backend->post_message("main", "jsize\n{}"), R"({"ok":"text"})");
  EXPECT_EQ(backend->post_message("main", "jnone\n{}"), R"({"err":"Command none not found"})");
  // With neither a j or b in front nor a line feed, the refusal still arrives as an err answer.
  EXPECT_EQ(backend->post_message("main", "size"), R"({"err":"malformed page call"})");
  app.shutdown();
}

}  // namespace
}  // namespace vl::shell
