/*
 * Checks the content security policy text: how it is written from three hosts, how script hashes
 * and nonces are merged into it, and what a nonce looks like. Policies are compared as exact
 * strings, so directive order and spacing count.
 */
#include <vl/config/policy.hpp>

#include <gtest/gtest.h>

namespace vl::config {
namespace {

// The policy is a security contract: its text is checked whole.
TEST(Policy, ConfiguredText) {
  // The first two hosts are each allowed over https and wss, the third only as an https wildcard
  // for its subdomains.
  EXPECT_EQ(policy_text({"api.example.test", "live.example.test", "backend.test"}),
            "default-src 'self'; "
            "connect-src 'self' ipc: http://ipc.localhost http://localhost:* ws://localhost:* "
            "https://api.example.test wss://api.example.test https://live.example.test "
            "wss://live.example.test https://*.backend.test; "
            "img-src 'self' data:; "
            "style-src 'self' 'unsafe-inline'; "
            "font-src 'self'");
}

TEST(Policy, Completion) {
  struct Case {
    std::string_view name;
    std::string_view policy;
    std::vector<std::string_view> hashes;
    // Script nonces come first, style nonces second. They are given bare and gain their quotes and
    // "nonce-" prefix in the result, whereas hashes arrive already quoted.
    InjectedSources injected;
    std::string_view completed;
  };
  const Case cases[] = {
      {"script sources start from the default sources", "default-src 'self'; img-src data:",
       {"'sha256-A'", "'sha256-B'"}, {},
       "default-src 'self'; img-src data:; script-src 'self' 'sha256-A' 'sha256-B'"},
      {"an existing script-src is extended, not reseeded", "default-src 'self'; script-src 'none'",
       {"'sha256-A'"}, {{"n1"}, {}},
       "default-src 'self'; script-src 'none' 'sha256-A' 'nonce-n1'"},
      {"style nonces join the style sources", "default-src 'self'; style-src 'self' 'unsafe-inline'",
       {}, {{}, {"s1", "s2"}},
       "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-s1' 'nonce-s2'"},
      {"without default-src the script sources are only the additions", "img-src 'self'",
       {"'sha256-A'"}, {}, "img-src 'self'; script-src 'sha256-A'"},
      {"nothing to add leaves the text alone", "default-src  'self' ;", {}, {},
       "default-src  'self' ;"},
      {"spacing and empty directives are normalised", " default-src 'self' ;; font-src 'self'",
       {"'sha256-A'"}, {},
       "default-src 'self'; font-src 'self'; script-src 'self' 'sha256-A'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(complete_policy(c.policy, c.hashes, c.injected), c.completed) << c.name;
  }
}

TEST(Policy, NoncesAreFreshBase64) {
  const auto a = make_nonce();
  const auto b = make_nonce();
  ASSERT_TRUE(a && b);
  // 24 base64 characters, padding included, carry 16 to 18 bytes.
  EXPECT_EQ(a->size(), 24u);
  EXPECT_NE(*a, *b);
  // This is the standard alphabet, so the URL-safe "-" and "_" would fail.
  EXPECT_EQ(a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
}

}  // namespace
}  // namespace vl::config
