/*
 * Checks the exact text that the JSON writing functions produce. Those functions append to a
 * string owned by the caller, so string_of() and double_of() start from an empty one to isolate a
 * single value. Strings are tested for which bytes get escaped and at which offsets, numbers for
 * their layout. Doubles in the layout table are also parsed back, and shortest_digits() is tested
 * on its own for its digits, point and sign.
 */
#include "vl/json/writer.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace vl::json {
namespace {

std::string string_of(std::string_view text) {
  std::string out;
  write_string(out, text);
  return out;
}

std::string double_of(double value) {
  std::string out;
  write_double(out, value);
  return out;
}

TEST(WriteString, EscapesOnlyWhatJsonRequires) {
  struct Row {
    std::string_view text;
    std::string_view json;
  };
  using namespace std::string_view_literals;
  // The sv suffix on the NUL row matters: without it the view would end at the NUL and the row
  // would test only "nul".
  const Row rows[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x01\x1f\x0b", R"("\u0001\u001f\u000b")"},
      {"nul\0in"sv, R"("nul\u0000in")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"é ⇥ \U0001F600", "\"é ⇥ \U0001F600\""},
      // Bytes that are not UTF-8 are copied as they are; the reader refuses them before they get here.
      {"\xff\xc3", "\"\xff\xc3\""},
  };
  for (const Row& row : rows) EXPECT_EQ(string_of(row.text), row.json) << row.json;
}

// The writer skips plain bytes eight at a time: an escape must be found at every offset of a word,
// next to bytes on either side of the escaped ranges.
TEST(WriteString, FindsEscapesAtEveryOffset) {
  const std::pair<char, std::string_view> escapes[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\x1f', "\\u001f"},
                                                       {'\0', "\\u0000"}, {'\n', "\\n"}};
  // Chosen as neighbours of the escaped bytes: ! and # surround the quote, [ and ] surround the
  // backslash, and space is the first byte above the control range. The last filler has the high
  // bit set in both bytes.
  const std::string_view fillers[] = {"a", " ", "!", "#", "[", "]", "\x7f", "\xc3\xa9"};
  for (const std::string_view filler : fillers) {
    for (const auto& [byte, escaped] : escapes) {
      // Lengths count pieces, not bytes. Twenty single bytes make two full words and a tail of
      // four, while the two-byte filler shifts the escape by two for each piece before it.
      for (std::size_t length = 1; length <= 20; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
          std::string text;
          std::string expected = "\"";
          for (std::size_t i = 0; i < length; ++i) {
            text += i == at ? std::string(1, byte) : std::string(filler);
            expected += i == at ? std::string(escaped) : std::string(filler);
          }
          expected += '"';
          ASSERT_EQ(string_of(text), expected) << "length " << length << " at " << at;
        }
      }
    }
  }
}

// The functions add no separators or brackets; commas and nesting are up to the caller.
TEST(WriteString, AppendsToWhatIsThere) {
  std::string out = "[";
  write_string(out, "a\nb");
  out += ',';
  write_uint(out, 0);
  out += ',';
  write_bool(out, false);
  out += ',';
  write_null(out);
  EXPECT_EQ(out, R"(["a\nb",0,false,null)");
}

// Includes 2^32, the first value beyond 32 bits, and the largest 64-bit value, which needs 20
// digits.
TEST(WriteUint, PlainDecimal) {
  for (const auto& [value, text] : {std::pair<std::uint64_t, std::string_view>{0, "0"},
                                    {7, "7"},
                                    {255, "255"},
                                    {4294967296, "4294967296"},
                                    {18446744073709551615ULL, "18446744073709551615"}}) {
    std::string out;
    write_uint(out, value);
    EXPECT_EQ(out, text);
  }
}

TEST(WriteDouble, WholeNumbersUpToTwoToThe53AreIntegers) {
  EXPECT_EQ(double_of(0.0), "0");
  // The sign of zero is dropped, so -0.0 does not survive being written and read again.
  EXPECT_EQ(double_of(-0.0), "0");
  EXPECT_EQ(double_of(30.0), "30");
  EXPECT_EQ(double_of(90.0), "90");
  EXPECT_EQ(double_of(9007199254740991.0), "9007199254740991");
  // 2^53 itself is already outside the integer form and gets a fraction; 2^53 - 1 is the last
  // value without one.
  EXPECT_EQ(double_of(9007199254740992.0), "9007199254740992.0");
}

// JSON has no spelling for these values, so they cannot be read back as numbers.
TEST(WriteDouble, NonFiniteIsNull) {
  EXPECT_EQ(double_of(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(double_of(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(double_of(std::numeric_limits<double>::quiet_NaN()), "null");
}

TEST(WriteDouble, ShortestDigitsLaidOutByTheirExponent) {
  struct Row {
    double value;
    std::string_view text;
  };
  // Small and large magnitudes switch to an exponent: 1e-5 is written out but 1e-7 is not, and
  // 1e16 is not either. Negative whole numbers keep their .0, unlike positive ones below 2^53.
  // Near 1234567890123456 doubles are 0.25 apart, so .7 and .8 both name the stored .75 and the
  // writer picks .8.
  const Row rows[] = {
      {12.5, "12.5"},
      {0.001, "0.001"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {1e-7, "1e-7"},
      {5e-7, "5e-7"},
      {1.5e-7, "1.5e-7"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {1234567890123456.7, "1234567890123456.8"},
      {0.1 + 0.2, "0.30000000000000004"},
      {18014398509481984.0, "1.8014398509481984e16"},
      {1e17, "1e17"},
      {-12.5, "-12.5"},
      {-3.0, "-3.0"},
      {-1e-7, "-1e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
  };
  for (const Row& row : rows) {
    const std::string text = double_of(row.value);
    EXPECT_EQ(text, row.text);
    // No row holds 0, so a parse that fails and leaves this untouched shows up as a mismatch.
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, row.value) << text << " reads back";
  }
}

// The value is 0.DIGITS times ten to the power `point`: 0.00125 is 0.125 * 10^-2, so the point is
// -2. The sign is kept apart from the digits.
TEST(ShortestDigits, SplitsDigitsAndPoint) {
  const ShortestDigits d = shortest_digits(-0.00125);
  EXPECT_EQ(d.view(), "125");
  EXPECT_EQ(d.point, -2);
  EXPECT_TRUE(d.negative);
  const ShortestDigits big = shortest_digits(1.8446744073709552e19);
  EXPECT_EQ(big.view(), "18446744073709552");
  EXPECT_EQ(big.point, 20);
  EXPECT_FALSE(big.negative);
}

}  // namespace
}  // namespace vl::json
