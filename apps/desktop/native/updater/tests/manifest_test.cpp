/*
 * Tests how an update manifest is read, when its release may be offered, and how versions are
 * ordered. read_manifest picks one platform's entry, may_offer compares it with the running
 * version and checks its address, and parse_semver supplies the ordering tested at the end.
 * Refusals are checked by their text.
 */
#include "vl/updater/manifest.hpp"

#include <gtest/gtest.h>

namespace vl::updater {
namespace {

TEST(Manifest, ReadsThisPlatformsRelease) {
  const std::string json = R"({"version":"0.1.34","notes":"Faster start","pub_date":"2026-12-01T10:00:00Z",
    "platforms":{"windows-x86_64":{"url":"https://a/w.exe","signature":"w"},
                 "linux-x86_64":{"url":"https://a/velmora","signature":"c2ln"}}})";
  auto r = read_manifest(json, "linux-x86_64");
  // The error is streamed only when the assertion fails, so it is not read from a result that
  // holds a value.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Release{"0.1.34", "Faster start", "2026-12-01T10:00:00Z", "https://a/velmora", "c2ln"}));

  struct Row {
    std::string json;
    std::string refusal;
  };
  // Each refusal is the start of the expected text; for "[" the JSON parser's own words may
  // follow.
  const std::vector<Row> rows = {
      {"[", "the update manifest cannot be read: "},
      {"[]", "the update manifest cannot be read: not an object"},
      {R"({"platforms":{}})", "the update manifest cannot be read: no version"},
      {R"({"version":"0.1.34","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "the update manifest has no release for linux-x86_64"},
      {R"({"version":"0.1.34","platforms":{"linux-x86_64":{"url":"u"}}})",
       "the update manifest cannot be read: no url or signature for linux-x86_64"},
  };
  for (const auto& row : rows) {
    auto got = read_manifest(row.json, "linux-x86_64");
    ASSERT_FALSE(got) << row.json;
    EXPECT_TRUE(got.error().starts_with(row.refusal)) << got.error();
  }
}

TEST(Manifest, OnlyANewerVersionOverHttpsIsOffered) {
  struct Row {
    std::string version, url;
    std::optional<std::string> refusal;
  };
  // The running version is 0.1.33. Build metadata does not count, so 0.1.33+build.7 is equal and
  // refused, while 0.1.34-beta is offered because its numbers are already higher. "0.1" and
  // "0.1.034" are not valid versions and get the same refusal as an old one.
  const std::vector<Row> rows = {
      {"0.1.34", "https://a/v", std::nullopt},
      {"0.2.0", "https://a/v", std::nullopt},
      {"1.0.0-rc.1", "https://a/v", std::nullopt},
      {"0.1.33", "https://a/v", "the update is not newer than this version: 0.1.33"},
      {"0.1.33+build.7", "https://a/v", "the update is not newer than this version: 0.1.33+build.7"},
      {"0.1.32", "https://a/v", "the update is not newer than this version: 0.1.32"},
      {"0.1.34-beta", "https://a/v", std::nullopt},
      {"0.1", "https://a/v", "the update is not newer than this version: 0.1"},
      {"0.1.034", "https://a/v", "the update is not newer than this version: 0.1.034"},
      {"0.1.34", "http://a/v", "the update's address is not https: http://a/v"},
      {"0.1.34", "file:///tmp/v", "the update's address is not https: file:///tmp/v"},
  };
  for (const auto& row : rows) {
    auto offered = may_offer(Release{row.version, "", "", row.url, "s"}, "0.1.33");
    if (!row.refusal) {
      EXPECT_TRUE(offered) << row.version << " " << offered.error();
    } else {
      ASSERT_FALSE(offered) << row.version;
      EXPECT_EQ(offered.error(), *row.refusal);
    }
  }
}

TEST(SemVer, Precedence) {
  // Each is lower than the next.
  const std::vector<std::string> order = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                          "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0"};
  // Comparing neighbours is enough if the order is transitive. The list holds the cases that plain
  // text comparison gets wrong: beta.2 before beta.11, 2.0.0 before 10.0.0, and a pre-release
  // before its release.
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    auto a = parse_semver(order[i]), b = parse_semver(order[i + 1]);
    ASSERT_TRUE(a && b) << order[i];
    EXPECT_LT(*a, *b) << order[i] << " < " << order[i + 1];
  }
  EXPECT_EQ(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b"));
  // Missing numbers, leading zeros and empty identifiers after '-' or '+' make a version
  // unreadable.
  for (std::string bad : {"", "1", "1.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "a.b.c", "1.0.0-a..b"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

}  // namespace
}  // namespace vl::updater
