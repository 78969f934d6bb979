/*
 * Checks the secure store commands over a fake secret store: which keys and values are accepted,
 * how entries are kept apart, and that store errors come back word for word. Each Fixture counts
 * how often its store is made, which lets the tests prove that it is made late and only once.
 */
#include "vl/commands/secure_store.hpp"

#include <gtest/gtest.h>

#include "vl/platform/fake/fake_secret_store.hpp"

namespace vl::commands {
namespace {

constexpr std::string_view kApp = "app.velmora.desktop";

// `fake` stays null until a command with a valid key makes the store, so a test must run one
// before using it. The maker captures `this`, so a Fixture must stay where it was built. `store`
// owns the fake; the pointer only watches it.
struct Fixture {
  platform::FakeSecretStore* fake = nullptr;
  int made = 0;
  DefaultSecretStore store{[this] {
    ++made;
    auto s = std::make_unique<platform::FakeSecretStore>();
    fake = s.get();
    return s;
  }};
};

TEST(SecureStore, KeyRule) {
  struct Row {
    std::string key;
    std::string refusal;  // empty: accepted
  };
  // Exactly at the limit of 64 bytes; the row with one more "a" is the first length refused.
  const std::string at_limit(64, 'a');
  // The nul row gives its length, as a plain literal would end at the zero byte. The accented
  // letter is refused as a key but shown unescaped in the error.
  const std::vector<Row> rows = {
      {"vl.device-settings", ""},
      {"supabase.refresh", ""},
      {"A-z_0.9", ""},
      {at_limit, ""},
      {at_limit + "a", "not a secure-store key: \"" + at_limit + "a\""},
      {"", "not a secure-store key: \"\""},
      {"a b", "not a secure-store key: \"a b\""},
      {"a/b", "not a secure-store key: \"a/b\""},
      {"a:b", "not a secure-store key: \"a:b\""},
      {"caf\xC3\xA9", "not a secure-store key: \"caf\xC3\xA9\""},
      {"say \"hi\"", "not a secure-store key: \"say \\\"hi\\\"\""},
      {"back\\slash", "not a secure-store key: \"back\\\\slash\""},
      {"line\nfeed\t", "not a secure-store key: \"line\\nfeed\\t\""},
      {std::string("nul\0", 4), "not a secure-store key: \"nul\\0\""},
      {"bell\x07", "not a secure-store key: \"bell\\u{7}\""},
  };
  for (const auto& row : rows) {
    Fixture f;
    // One command is enough here, since all three check the key through secure_entry.
    auto got = secure_get(f.store, kApp, row.key);
    if (row.refusal.empty()) {
      // Reading a missing entry succeeds with an empty optional, so a value here shows only that
      // the key was accepted.
      EXPECT_TRUE(got.has_value()) << row.key;
    } else {
      ASSERT_FALSE(got.has_value()) << row.key;
      EXPECT_EQ(got.error(), row.refusal);
      EXPECT_EQ(f.made, 0) << "a refused key makes no store";
    }
  }
}

TEST(SecureStore, RoundTripAndMissingEntries) {
  Fixture f;
  EXPECT_EQ(secure_get(f.store, kApp, "vl.installing").value(), std::optional<std::string>());
  // Deleting an entry that does not exist is a success, not an error.
  EXPECT_TRUE(secure_delete(f.store, kApp, "vl.installing"));
  ASSERT_TRUE(secure_set(f.store, kApp, "vl.installing", "0.1.34"));
  EXPECT_EQ(secure_get(f.store, kApp, "vl.installing").value(), std::optional<std::string>("0.1.34"));
  ASSERT_TRUE(secure_set(f.store, kApp, "vl.installing", "0.1.35"));
  EXPECT_EQ(secure_get(f.store, kApp, "vl.installing").value(), std::optional<std::string>("0.1.35"));
  // Another application identifier is another entry.
  EXPECT_EQ(secure_get(f.store, "app.other", "vl.installing").value(), std::optional<std::string>());
  EXPECT_TRUE(secure_delete(f.store, kApp, "vl.installing"));
  EXPECT_EQ(secure_get(f.store, kApp, "vl.installing").value(), std::optional<std::string>());
  // One store served every call above, including the one for the other application.
  EXPECT_EQ(f.made, 1);
}

TEST(SecureStore, ValueLimitCountsUtf16Units) {
  const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E: two UTF-16 units
  const std::string e_acute = "\xC3\xA9";       // one unit in two bytes
  struct Row {
    std::string value;
    bool stored;
  };
  // The clef rows show the edge: 1278 + 2 = 1280 is stored, 1279 + 2 = 1281 is refused. The last
  // long row is 2560 bytes but only 1280 units, so counting bytes would wrongly refuse it.
  const std::vector<Row> rows = {
      {std::string(1280, 'x'), true},
      {std::string(1281, 'x'), false},
      {std::string(1278, 'x') + clef, true},
      {std::string(1279, 'x') + clef, false},
      {[&] {
         std::string s;
         for (int i = 0; i < 1280; ++i) s += e_acute;
         return s;
       }(),
       true},
      {"", true},
  };
  for (const auto& row : rows) {
    Fixture f;
    // Stored first, so that a refused value can be seen to leave the old one in place.
    ASSERT_TRUE(secure_set(f.store, kApp, "k", "old"));
    auto set = secure_set(f.store, kApp, "k", row.value);
    EXPECT_EQ(set.has_value(), row.stored) << row.value.size();
    if (!row.stored) {
      EXPECT_EQ(set.error(), kValueTooLong);
    }
    EXPECT_EQ(*secure_get(f.store, kApp, "k"), row.stored ? row.value : "old");
  }
}

TEST(SecureStore, StoreFailuresAreAnsweredAsTheyCome) {
  for (std::string text : {"Couldn't access platform storage: no bus", "Platform failure: locked"}) {
    Fixture f;
    ASSERT_TRUE(secure_set(f.store, kApp, "k", "kept"));
    // The write above has already made the store, so `fake` is set by now.
    f.fake->fail_with(text);
    EXPECT_EQ(secure_get(f.store, kApp, "k").error(), text);
    EXPECT_EQ(secure_set(f.store, kApp, "k", "new").error(), text);
    EXPECT_EQ(secure_delete(f.store, kApp, "k").error(), text);
    f.fake->fail_with(std::nullopt);
    // Still "kept" once the failure is lifted: the failed write and delete changed nothing.
    EXPECT_EQ(secure_get(f.store, kApp, "k").value(), std::optional<std::string>("kept"));
  }
}

}  // namespace
}  // namespace vl::commands
