/*
 * Tests key reading, signature checking and base64 decoding against signatures that minisign
 * really made. Both forms, hashed and plain, go through the whole-file call and the piecewise one,
 * and must give the signed comment or the matching refusal. Altered inputs are built from good
 * ones, so that a row fails for the reason it names.
 */
#include "vl/updater/signature.hpp"

#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "premade_keys.hpp"

namespace vl::updater {
namespace {

using testing::base64;
using testing::PremadeKeys;

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Signature, MinisignSignaturesOfBothFormsVerify) {
  PremadeKeys keys;
  ASSERT_TRUE(keys.ready());
  auto key = read_public_key(keys.configured_key());
  ASSERT_TRUE(key) << key.error();
  // The 42 key bytes take 56 characters. With the comment line and the line ends the key file has
  // 112 to 114 bytes, which is 38 groups of 4 characters.
  EXPECT_EQ(keys.configured_key().size(), 152u);
  const std::string file = std::string(100000, 'v') + "the program";
  for (bool prehashed : {true, false}) {
    auto verified = verify_signature(*key, keys.sign(file, "velmora 0.1.34 linux-x86_64", prehashed), bytes(file));
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(*verified, "velmora 0.1.34 linux-x86_64");
  }
}

TEST(Signature, EveryRefusalHasItsOwnText) {
  PremadeKeys keys, other("other");
  ASSERT_TRUE(keys.ready() && other.ready());
  auto key = read_public_key(keys.configured_key());
  ASSERT_TRUE(key);
  const std::string good = "the program, version 0.1.34";
  std::string flipped = good;
  // One changed bit, with the length kept, so that nothing but the signature can show it.
  flipped[5] ^= 0x01;
  const std::string text = keys.sign_text(good, "velmora 0.1.34");
  std::string comment_changed = text;
  // The new version has the same length, and the file signature is untouched. The file therefore
  // still verifies, and the refusal has to come from the comment's own signature.
  comment_changed.replace(comment_changed.find("0.1.34"), 6, "0.1.99");

  struct Row {
    std::string what;
    std::string signature;
    std::string file;
    std::string_view refusal;
  };
  // The three-line row starts its search before the final line end, so it finds the end of the
  // third line and cuts the fourth off. The row without comment lines has four lines but no
  // prefixes, and the empty one decodes to no lines at all.
  const std::vector<Row> rows = {
      {"a flipped byte in the file", keys.sign(good, "c"), flipped, kFileAltered},
      {"a flipped byte, signed without the hash", keys.sign(good, "c", false), flipped, kFileAltered},
      {"another key", other.sign(good, "c"), good, kOtherKey},
      {"the trusted comment altered", base64(comment_changed), good, kCommentAltered},
      {"not base64", "not base64!", good, kNotASignature},
      {"three lines", base64(text.substr(0, text.rfind('\n', text.size() - 2) + 1)), good, kNotASignature},
      {"no comment lines", base64("a\nb\nc\nd\n"), good, kNotASignature},
      {"empty", "", good, kNotASignature},
  };
  for (const auto& row : rows) {
    auto verified = verify_signature(*key, row.signature, bytes(row.file));
    ASSERT_FALSE(verified) << row.what;
    EXPECT_EQ(verified.error(), row.refusal) << row.what;
  }
}

// A download is checked piece by piece as it arrives: any cut of the file gives the same result.
TEST(Signature, PieceByPieceAsTheFileArrives) {
  PremadeKeys keys;
  ASSERT_TRUE(keys.ready());
  auto key = read_public_key(keys.configured_key());
  ASSERT_TRUE(key);
  const std::string file = std::string(70000, 'p') + "the program";
  const auto whole = bytes(file);
  auto flipped = whole;
  // The last 'p', at index 69999 of 70011 bytes. With pieces of 65536 it falls in the second
  // piece, so the change is not in the first update.
  flipped[69999] ^= 0x01;
  for (bool prehashed : {true, false}) {
    const std::string signature = keys.sign(file, "velmora 0.1.34", prehashed);
    // 1 MiB takes the file in one piece, 65536 in two, and 7 cuts it into thousands with a short
    // last one.
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{65536}, std::size_t{7}}) {
      // as_const gives both pointers the same type, which std::array needs to deduce its element
      // type.
      for (const std::vector<std::uint8_t>* content : std::array{&whole, &std::as_const(flipped)}) {
        auto check = SignatureCheck::begin(*key, signature);
        ASSERT_TRUE(check) << check.error();
        for (std::size_t at = 0; at < content->size(); at += piece) {
          check->update(std::span(*content).subspan(at, std::min(piece, content->size() - at)));
        }
        auto verified = check->finish();
        if (content == &whole) {
          EXPECT_EQ(verified, "velmora 0.1.34") << prehashed << " " << piece;
        } else {
          EXPECT_EQ(verified, std::unexpected(std::string(kFileAltered))) << prehashed << " " << piece;
        }
      }
    }
  }
}

TEST(Signature, KeysThatCannotBeRead) {
  PremadeKeys keys;
  ASSERT_TRUE(keys.ready());
  const std::string& pub = keys.public_file();
  // From the left: no lines, characters outside the alphabet, one line, the key line without its
  // comment, and a key line of four characters, which can hold three bytes at most and not the 42
  // required.
  for (std::string bad : {std::string(), std::string("%%%%"), base64("just one line\n"),
                          base64(pub.substr(pub.find('\n') + 1)), base64("untrusted comment: x\nRWQ=\n")}) {
    auto key = read_public_key(bad);
    ASSERT_FALSE(key) << bad;
    EXPECT_EQ(key.error(), kNotAKey);
  }
}

TEST(Base64, StrictDecoding) {
  // "YQ=" has a bad length, "YQ==YQ==" pads before the last group, and "YW=j" has data after
  // padding. The last two have a length of four, so they show that spaces and line ends are not
  // skipped.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"", ""}, {"YQ==", "a"}, {"YWI=", "ab"}, {"YWJj", "abc"}, {"YWJjZA==", "abcd"},
      {"YQ=", std::nullopt}, {"Y===", std::nullopt}, {"YQ==YQ==", std::nullopt}, {"YW=j", std::nullopt},
      {"YW J", std::nullopt}, {"YWJ\n", std::nullopt},
  };
  for (const auto& [text, want] : rows) {
    auto got = base64_decode(text);
    if (!want) {
      EXPECT_FALSE(got) << text;
      continue;
    }
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(std::string(got->begin(), got->end()), *want) << text;
  }
}

}  // namespace
}  // namespace vl::updater
