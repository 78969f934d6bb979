/*
 * Tests the asset table, the perfect hash behind it and the way serve() picks a page.
 * fixture_files() lists the files under VL_FIXTURE_DIST with the keys they should have, and
 * fixture() wraps the table generated from them; the tests compare the two, so both must come from
 * the same files. Other tests build small tables of their own to reach damaged or absent assets.
 */
#include <vl/assets/fixture.hpp>
#include <vl/config/asset_build.hpp>
#include <vl/config/asset_hash.hpp>
#include <vl/config/assets.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <openssl/evp.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vl::config {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

Bytes read_file(const fs::path& path) {
  // file_size throws for a missing file, so a wrong path fails the test instead of giving an empty
  // body.
  Bytes bytes(static_cast<std::size_t>(fs::file_size(path)));
  std::ifstream(path, std::ios::binary)
      .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::vector<std::pair<std::string, fs::path>> fixture_files() {
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& item : fs::recursive_directory_iterator(VL_FIXTURE_DIST)) {
    if (item.is_regular_file()) {
      // Keys are the path below the directory with a leading slash; generic_string() gives forward
      // slashes on Windows too.
      files.emplace_back("/" + fs::relative(item.path(), VL_FIXTURE_DIST).generic_string(),
                         item.path());
    }
  }
  return files;
}

const EmbeddedAssets& fixture() {
  static const EmbeddedAssets table{vl::assets::fixture()};
  return table;
}

TEST(AssetTable, EveryBuiltFileComesBackByteForByte) {
  const auto files = fixture_files();
  // Without this count an empty directory would let the loop below pass with nothing checked.
  ASSERT_EQ(files.size(), 8u);
  for (const auto& [key, path] : files) {
    const std::optional<Bytes> got = fixture().get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, read_file(path)) << key;
  }
  std::size_t stored = 0;
  fixture().for_each([&](const StoredAsset&) { ++stored; });
  // The loop above proved that each file is in the table; equal counts show that it holds nothing
  // more.
  EXPECT_EQ(stored, files.size());
}

TEST(AssetTable, KeysNotInTheTableMiss) {
  for (const auto& [key, path] : fixture_files()) {
    std::string last_changed = key;
    // Changes one byte and keeps the length: "/index.html" becomes "/index.htmm". Such a key still
    // hashes to some slot, where only the key comparison in find() turns it away.
    last_changed.back() = static_cast<char>(last_changed.back() + 1);
    // The last variant shows that a zero byte counts as part of the key and does not end it.
    for (const std::string& miss : {last_changed, key + "x", key.substr(1), key + '\0'}) {
      EXPECT_FALSE(fixture().get(miss)) << miss;
    }
  }
  // The empty key misses here; turning an empty path into the main page is the work of serve(),
  // not of the table.
  for (std::string_view miss : {"", "/", "/INDEX.html", "/assets/", "index"}) {
    EXPECT_FALSE(fixture().get(miss)) << miss;
  }
}

TEST(AssetTable, ScriptHashesAreTheSortedDigestsOfTheScripts) {
  std::vector<std::string> expected;
  for (const auto& [key, path] : fixture_files()) {
    if (!key.ends_with(".js")) continue;
    const Bytes script = read_file(path);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char encoded[64] = {};
    // EVP_EncodeBlock also writes a closing zero: 44 characters and the zero fit in the 64 bytes,
    // and the string below is read up to it.
    EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    expected.push_back("'sha256-" + std::string(reinterpret_cast<char*>(encoded)) + "'");
  }
  // The table keeps its hashes sorted as text, not in file order, so the expected list has to be
  // sorted the same way.
  std::sort(expected.begin(), expected.end());
  const auto hashes = fixture().script_hashes("/index.html");
  EXPECT_THAT(std::vector<std::string>(hashes.begin(), hashes.end()), ElementsAreArray(expected));
  // Eight characters for the opening quote and "sha256-", 44 for the base64 of 32 bytes, and one
  // closing quote make 53.
  for (std::string_view h : hashes) EXPECT_EQ(h.size(), 53u);
}

TEST(PerfectHash, PlacesEveryKeyOnItsOwnSlot) {
  for (std::size_t n : {1u, 2u, 5u, 79u, 1000u}) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back("/assets/chunk-" + std::to_string(i) + ".js");
    const auto phf = build_perfect_hash(keys);
    ASSERT_TRUE(phf);
    const auto buckets = static_cast<std::uint32_t>(phf->displacements.size());
    // The number of buckets must be a power of two, which has a single bit set: 8 & 7 is 0, while
    // 6 & 5 is 4.
    ASSERT_EQ(buckets & (buckets - 1), 0u);
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i < n; ++i) {
      // The same steps as in EmbeddedAssets::find(), so a change to the hash that only one side
      // follows shows up here.
      const std::uint64_t h = keyed_hash(phf->seed, keys[i]);
      const std::uint32_t slot =
          slot_of(h, phf->displacements[bucket_of(h, buckets)], static_cast<std::uint32_t>(n));
      EXPECT_EQ(slot, phf->slots[i]);
      seen.insert(slot);
    }
    // A set drops repeats, so n members mean that no two keys share a slot.
    EXPECT_EQ(seen.size(), n);
  }
  const std::vector<std::string> repeated{"/a", "/b", "/a"};
  // Equal keys hash alike under any seed, so no choice of seed could part them; the builder has to
  // report the key.
  EXPECT_EQ(build_perfect_hash(repeated).error(), "repeated key /a");
}

TEST(AssetTable, AStreamThatDoesNotDecodeIsNotServed) {
  const std::vector<std::string> keys{"/index.html"};
  const auto phf = build_perfect_hash(keys);
  ASSERT_TRUE(phf);
  static const std::uint8_t kGarbage[] = {0xff, 0xfe, 0x00, 0x01};
  // The entry claims 4 stored bytes that decode to 10. The key itself is sound, so find() hits and
  // only get() refuses.
  const AssetEntry slots[] = {{"/index.html", 0, sizeof kGarbage, 10}};
  const AssetData data{phf->seed, phf->displacements, slots, kGarbage, {}};
  const EmbeddedAssets table{data};
  EXPECT_NE(table.find("/index.html"), nullptr);
  EXPECT_FALSE(table.get("/index.html"));
}

TEST(Serve, FallsBackToPagesAndFinallyTheMainPage) {
  struct Case {
    std::string_view path;
    std::string_view key;
  };
  // "index.html" without its slash is not a key and reaches the main page only as the last
  // candidate. "/assets" is a directory in the fixture: neither "/assets.html" nor
  // "/assets/index.html" exists, so it ends at the main page as well.
  const Case cases[] = {
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},
      {"/mascot", "/mascot.html"},
      {"/freeze", "/freeze.html"},
      {"/mascot.html", "/mascot.html"},
      {"/assets/index-Ab12Cd34.js", "/assets/index-Ab12Cd34.js"},
      {"/assets", "/index.html"},
      {"/no/such/page", "/index.html"},
      {"/assets/index-Ab12Cd34.jsx", "/index.html"},
  };
  for (const Case& c : cases) {
    const auto served = serve(fixture(), c.path, "default-src 'self'");
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_EQ(served->body, *fixture().get(c.key)) << c.path;
  }
}

TEST(Serve, TypeFollowsTheExtensionAndOnlyPagesCarryThePolicy) {
  struct Case {
    std::string_view path;
    std::string_view mime;
    bool policy;
  };
  const Case cases[] = {
      {"/index.html", "text/html", true},
      {"/mascot", "text/html", true},
      {"/assets/index-Ab12Cd34.js", "text/javascript", false},
      {"/assets/style-Ij90Kl12.css", "text/css", false},
      {"/assets/figtree-latin-Mn34Op56.woff2", "font/woff2", false},
      {"/assets/icon-192-Qr78St90.png", "image/png", false},
  };
  for (const Case& c : cases) {
    const auto served = serve(fixture(), c.path, "default-src 'self'");
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->mime, c.mime) << c.path;
    EXPECT_EQ(served->policy.has_value(), c.policy) << c.path;
  }
  // Extensions are tried on mime_type() directly, so no file of that kind is needed in the
  // fixture.
  const std::pair<std::string_view, std::string_view> by_name[] = {
      {"/a.webp", "image/webp"}, {"/a.svg", "image/svg+xml"}, {"/a.woff", "font/woff"},
      {"/a.ttf", "font/ttf"},    {"/a.mjs", "text/javascript"}, {"/a.bin", "application/octet-stream"},
      {"/noextension", "application/octet-stream"},
  };
  for (const auto& [key, mime] : by_name) EXPECT_EQ(mime_type(key), mime) << key;
}

TEST(Serve, PagesCarryThePolicyCompletedWithHashesAndNonces) {
  const auto served = serve(fixture(), "/freeze", "default-src 'self'; font-src 'self'",
                            InjectedSources{{"c2NyaXB0"}, {"c3R5bGU="}});
  ASSERT_TRUE(served && served->policy);
  // script-src is missing from the given policy, so it starts from the sources of default-src. The
  // hashes come next and the nonce last; new directives follow the existing ones, scripts before
  // styles.
  std::string expected_scripts = "script-src 'self'";
  for (std::string_view h : fixture().script_hashes("/freeze.html")) {
    expected_scripts += " " + std::string(h);
  }
  EXPECT_EQ(*served->policy, "default-src 'self'; font-src 'self'; " + expected_scripts +
                                 " 'nonce-c2NyaXB0'; style-src 'self' 'nonce-c3R5bGU='");
}

// A table without assets, for the one case the fixture cannot show.
class EmptyTable final : public AssetTable {
 public:
  std::optional<Bytes> get(std::string_view) const override { return std::nullopt; }
  void for_each(const std::function<void(const StoredAsset&)>&) const override {}
  std::span<const std::string_view> script_hashes(std::string_view) const override { return {}; }
};

TEST(Serve, FailsOnlyWithoutAMainPage) {
  // Even the last candidate, "/index.html", misses here, which is the only way serve() returns
  // nothing.
  EXPECT_FALSE(serve(EmptyTable{}, "/index.html", "default-src 'self'"));
}

}  // namespace
}  // namespace vl::config
