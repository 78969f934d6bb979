/*
 * Checks the navigation guard and the own-origin test against tables of addresses, always going
 * through the real parser. The cases cover ports, user names, letter case, look-alike hosts and
 * schemes that never lead to a page of the program.
 */
#include <gtest/gtest.h>

#include "vl/shell/guard.hpp"

namespace vl::shell {
namespace {

// The two verdicts differ for the http and https forms of the page host, which the Linux check
// refuses.
struct Row {
  const char* url;
  bool allowed;        // the guard as the program's table has it
  bool linux_allowed;  // what the Linux backends allow
};

TEST(NavigationGuard, AllowsOnlyTheProgramsOwnPages) {
  const Row rows[] = {
      {"vlapp://localhost/", true, true},
      {"vlapp://localhost/index.html?x=1#top", true, true},
      {"vlapp://localhost:8080/mascot.html", true, true},
      {"VLAPP://LOCALHOST/freeze.html", true, true},
      {"vlapp://user:pw@localhost/", true, true},
      {"http://vlapp.localhost/index.html", true, false},
      {"https://vlapp.localhost:4443/", true, false},
      {"vlapp://example.com/", false, false},
      {"vlapp:///index.html", false, false},
      {"vlapp:index.html", false, false},
      {"http://localhost:1420/", false, false},
      {"https://vlapp.localhost.example.com/", false, false},
      {"http://evil.vlapp.localhost/", false, false},
      {"about:blank", true, true},
      {"about:blank#x", false, false},
      {"about:srcdoc", false, false},
      {"ABOUT:BLANK", false, false},
      {"https://example.com/", false, false},
      {"file:///etc/passwd", false, false},
      {"data:text/html,<p>hi</p>", false, false},
      {"velmora://canvas/done", false, false},
      {"javascript:alert(1)", false, false},
  };
  for (const auto& row : rows) {
    auto url = parse_url(row.url);
    // Every row must parse, so a false verdict below comes from the guard and not from a failed
    // parse. It also has to stop the test, as the next lines dereference url.
    ASSERT_TRUE(url) << row.url;
    EXPECT_EQ(allow_navigation(*url), row.allowed) << row.url;
    EXPECT_EQ(allow_navigation_on_linux(*url), row.linux_allowed) << row.url;
  }
}

TEST(NavigationGuard, AddressWithoutSchemeIsNotParsed) {
  EXPECT_FALSE(parse_url("localhost/index.html"));
  // A colon at the start leaves an empty scheme, which is refused.
  EXPECT_FALSE(parse_url(":x"));
  EXPECT_FALSE(parse_url(""));
}

TEST(OriginCheck, OnlyThePageSchemeOnLocalhostIsOwn) {
  EXPECT_TRUE(is_own_origin("vlapp://localhost/index.html"));
  // The guard lets a window go to this address, yet it does not count as the program's own.
  EXPECT_FALSE(is_own_origin("http://vlapp.localhost/index.html"));
  EXPECT_FALSE(is_own_origin("http://localhost:1420/"));
  EXPECT_FALSE(is_own_origin("about:blank"));
  EXPECT_FALSE(is_own_origin(""));
}

}  // namespace
}  // namespace vl::shell
