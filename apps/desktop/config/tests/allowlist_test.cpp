/*
 * Tests the built-in command allow list and the glob matcher. The AllowList tests share one list,
 * made on first use, and check its contents, its answers for a window, command and origin, and the
 * URL scopes that come with a permitted command. The Glob tests run a table of fixed cases and
 * then compare glob_match() with a second matcher on random patterns.
 */
#include <vl/config/allowlist.hpp>

#include <map>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reference_glob.hpp"

namespace vl::config {
namespace {

using ::testing::ElementsAre;

const CommandAllowList& list() {
  static const CommandAllowList built = CommandAllowList::built_in();
  return built;
}

TEST(AllowList, HoldsTheListedCommandsOfEachModule) {
  std::map<std::string, std::pair<int, int>> per_module;  // keys, entries
  std::size_t entries = 0;
  for (const auto& [key, list_entries] : list().entries()) {
    // Seven is the length of "plugin:". In "plugin:window|inner_size" the bar is at 13, so six
    // characters remain: "window".
    const std::string module = key.substr(7, key.find('|') - 7);
    per_module[module].first += 1;
    per_module[module].second += static_cast<int>(list_entries.size());
    entries += list_entries.size();
    for (const AllowEntry& e : list_entries) {
      EXPECT_TRUE(e.local_only) << key;
      // ElementsAre fixes the order as well as the names, so a reordered list fails here too.
      EXPECT_THAT(e.window_patterns, ElementsAre("freeze", "main", "mascot")) << key;
      EXPECT_TRUE(e.webview_patterns.empty()) << key;
    }
  }
  EXPECT_EQ(list().entries().size(), 101u);
  // One more entry than there are keys: the opener module has three entries under two keys, as the
  // table below shows.
  EXPECT_EQ(entries, 102u);
  const std::map<std::string, std::pair<int, int>> expected{
      {"app", {8, 8}},     {"deep-link", {1, 1}}, {"event", {4, 4}},    {"image", {5, 5}},
      {"menu", {22, 22}},  {"opener", {2, 3}},    {"path", {8, 8}},     {"process", {1, 1}},
      {"resources", {1, 1}}, {"tray", {12, 12}},  {"updater", {4, 4}},  {"webview", {4, 4}},
      {"window", {29, 29}},
  };
  // Comparing whole maps also catches a module that is in the list but not in this table.
  EXPECT_EQ(per_module, expected);
}

// Tells the two refusals apart: a command that is known but not granted to this caller is "not
// allowed by ACL", while an unknown or malformed key is "not found".
TEST(AllowList, Check) {
  struct Case {
    std::string_view window;
    std::string_view key;
    std::string_view refusal;  // empty: allowed
    // Rows leave this out unless they mean a caller that is not local. The one such row is refused
    // although "main" is a listed window, because the entries are local only.
    bool local = true;
  };
  // "mainx" and the empty label show that a window pattern has to match the whole label.
  // "plugin:window|inner_size|x" shows that a second bar is not cut off, which would turn the key
  // into a granted one.
  const Case cases[] = {
      {"main", "plugin:window|inner_size", ""},
      {"main", "plugin:window|start_dragging", ""},
      {"mascot", "plugin:window|internal_toggle_maximize", ""},
      {"main", "plugin:window|set_size", "Command plugin:window|set_size not allowed by ACL"},
      {"mascot", "plugin:window|hide", "Command plugin:window|hide not allowed by ACL"},
      {"main", "plugin:webview|create_webview",
       "Command plugin:webview|create_webview not allowed by ACL"},
      {"main", "plugin:process|restart", ""},
      {"mascot", "plugin:process|restart", ""},
      {"freeze", "plugin:process|restart", ""},
      {"main", "plugin:process|exit", "Command plugin:process|exit not allowed by ACL"},
      {"main", "plugin:opener|open_path", "Command plugin:opener|open_path not allowed by ACL"},
      {"main", "plugin:login-item|enable", "Command plugin:login-item|enable not allowed by ACL"},
      {"main", "plugin:global-shortcut|register",
       "Command plugin:global-shortcut|register not allowed by ACL"},
      {"main", "plugin:shell|execute", "Command plugin:shell|execute not allowed by ACL"},
      {"settings", "plugin:process|restart", "Command plugin:process|restart not allowed by ACL"},
      {"mainx", "plugin:event|listen", "Command plugin:event|listen not allowed by ACL"},
      {"", "plugin:event|listen", "Command plugin:event|listen not allowed by ACL"},
      {"main", "plugin:event|listen", "Command plugin:event|listen not allowed by ACL", false},
      {"main", "plugin:nosuch|thing", "Command plugin:nosuch|thing not found"},
      {"main", "plugin:window|nosuch", "Command plugin:window|nosuch not found"},
      {"main", "plugin:window|inner_size|x", "Command plugin:window|inner_size|x not found"},
      {"main", "plugin:window", "Command plugin:window not found"},
      {"main", "window|inner_size", "Command window|inner_size not found"},
  };
  for (const Case& c : cases) {
    const auto checked = list().check(c.key, {c.window, c.local});
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << c.window << " " << c.key;
    } else {
      // An assertion rather than an expectation, since reading error() from a result that holds a
      // value is undefined.
      ASSERT_FALSE(checked) << c.window << " " << c.key;
      EXPECT_EQ(checked.error().text, c.refusal);
      // The expected reason is read from the end of the text, so the rows need not repeat it.
      EXPECT_EQ(checked.error().reason, c.refusal.ends_with("not found") ? Refusal::not_found
                                                                          : Refusal::not_allowed);
    }
  }
}

TEST(AllowList, OpenerScopes) {
  const auto scopes = list().check("plugin:opener|open_url", {"main"});
  ASSERT_TRUE(scopes);
  ASSERT_EQ(scopes->command.size(), 1u);
  EXPECT_THAT(scopes->global.allow, ElementsAre("mailto:*", "tel:*", "http://*", "https://*"));
  // A URL passes if the command's own scope or the global one lets it through: the two settings
  // addresses match none of the four global patterns. The "-extra" row shows that the whole URL
  // has to match, and the "securityXPrivacy" row that the question mark there stands for itself,
  // not for any character. The upper-case "HTTPS" passes, but "https:example.com" lacks the
  // slashes the pattern asks for.
  const std::pair<std::string_view, bool> urls[] = {
      {"ms-settings:privacy-microphone", true},
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone", true},
      {"ms-settings:privacy-webcam", false},
      {"ms-settings:privacy-microphone-extra", false},
      {"x-apple.systempreferences:com.apple.preference.securityXPrivacy_Microphone", false},
      {"https://example.com/a?b=c", true},
      {"HTTPS://example.com/", true},
      {"http://localhost:1420/", true},
      {"mailto:prof@example.edu", true},
      {"tel:+15551234", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"https:example.com", false},
      {"", false},
  };
  for (const auto& [url, permitted] : urls) EXPECT_EQ(url_permitted(*scopes, url), permitted) << url;
  // Other commands get no command scope and only their own module's global one.
  const auto other = list().check("plugin:window|title", {"main"});
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->command.empty());
  EXPECT_TRUE(other->global.allow.empty());
}

TEST(Glob, Patterns) {
  // A star may match nothing, a question mark takes exactly one character, and the whole text has
  // to match. For "a*b*c" on "abxbc" the stars can take "" and "xb". A "]" placed first in a set
  // is a member of it, and a "[" that is never closed is a plain character.
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"main", "main", true},      {"main", "mai", false},     {"main", "mainx", false},
      {"*", "", true},             {"*", "anything", true},    {"a*b", "ab", true},
      {"a*b", "axxb", true},       {"a*b", "axxbc", false},    {"a*b*c", "abxbc", true},
      {"?", "x", true},            {"?", "", false},           {"[?]", "?", true},
      {"[?]", "x", false},         {"[a-c]x", "bx", true},     {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},     {"[!a-c]x", "ax", false},   {"[]]", "]", true},
      {"a[", "a[", true},          {"a[b", "a[b", true},       {"https://*", "https://", true},
  };
  for (const auto& [pattern, text, matches] : cases) {
    EXPECT_EQ(glob_match(pattern, text), matches) << pattern << " ~ " << text;
  }
}

// An independent reader of the same pattern language (the C library's, where there is one);
// random patterns over a small alphabet reach every branch. An unterminated "[" is left out: the C
// library reads some of those ("[*-") as matching nothing, we as a plain "[".
TEST(Glob, AgreesWithAReferenceMatcher) {
  // The fixed seed repeats the same patterns on each run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(7);
  constexpr std::string_view kAlphabet = "ab-!*?[]/";
  auto word = [&](std::size_t max) {
    std::string out(std::uniform_int_distribution<std::size_t>(0, max)(random), ' ');
    // The bounds 0 to 8 cover the nine characters of kAlphabet; change them together with it.
    for (char& c : out) c = kAlphabet[std::uniform_int_distribution<std::size_t>(0, 8)(random)];
    return out;
  };
  auto unterminated = [](std::string_view p) {
    // The last "[" is enough to look at, because a "]" that closes it also closes any set opened
    // before it. The two steps below pass over a "!" and a leading "]", which do not close a set:
    // "[]" and "[!]" count as unterminated, "[]]" does not.
    std::size_t at = p.rfind('[');
    if (at == std::string_view::npos) return false;
    if (++at < p.size() && p[at] == '!') ++at;
    if (at < p.size() && p[at] == ']') ++at;
    return p.find(']', at) == std::string_view::npos;
  };
  for (int i = 0; i < 200'000; ++i) {
    const std::string pattern = word(7);
    const std::string text = word(6);
    if (unterminated(pattern)) continue;
    // Stops at the first difference, so a broken matcher does not print thousands of failures.
    ASSERT_EQ(glob_match(pattern, text), reference_glob(pattern, text))
        << pattern << " ~ " << text;
  }
}

}  // namespace
}  // namespace vl::config
