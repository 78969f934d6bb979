/*
 * Runs the JSON reader over short literal texts and compares what comes back with exact strings
 * and values. A text goes through read(), which gives either a document or an error message.
 * Values are then reached from the document's root() and checked by kind, by content or by their
 * describe() text. Tables hold most cases, and error_of() turns either outcome into one string for
 * them. The last test covers read_tagged(), which may stop before the end of the text, and
 * expect_end(), which checks what follows.
 */
#include "vl/json/reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <string>
#include <string_view>

#include "vl/json/convert.hpp"

namespace vl::json {
namespace {

using namespace std::string_literals;

// Success becomes "ok", so a table or a single expectation can check acceptance and refusal with
// the same string comparison.
std::string error_of(std::string_view text) {
  auto doc = read(text);
  return doc ? "ok" : doc.error();
}

// Lines start at 1 and columns count bytes, with the offending byte included: in "{} x" the x is
// byte 4. At the end of input the column is the number of bytes on the last line, so it is 0 for
// an empty text or just after a newline.
TEST(Reader, SyntaxErrorsNameTheirByte) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1, \n }", "trailing comma at line 2 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,]", "key must be a string at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{5:1}", "key must be a string at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"[1e+]", "invalid number at line 1 column 5"},
      {"[+1]", "expected value at line 1 column 2"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[nul", "EOF while parsing a value at line 1 column 4"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"[\"\\q\"]", "invalid escape at line 1 column 4"},
      {"[\"\\u12\"]", "invalid escape at line 1 column 8"},
      {"[\"\\u12", "EOF while parsing a string at line 1 column 6"},
      {"[\"\t\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[\"\\udc00\"]", "lone leading surrogate in hex escape at line 1 column 8"},
      {"[\"\\ud800\\u0041\"]", "lone leading surrogate in hex escape at line 1 column 14"},
      {"[\"\\ud800x\"]", "unexpected end of hex escape at line 1 column 9"},
      {"[\"\\ud800\\x\"]", "unexpected end of hex escape at line 1 column 10"},
      {"[\"\\ud800", "EOF while parsing a string at line 1 column 8"},
      {"{\"a\":1\n", "EOF while parsing an object at line 2 column 0"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"[\r\n\"\xC3\xA9\" x]", "expected `,` or `]` at line 2 column 6"},
      // Decision: strings must be valid UTF-8.
      {"[\"\xFF\"]", "invalid unicode code point at line 1 column 3"},
      {"[\"\xC3(\"]", "invalid unicode code point at line 1 column 4"},
      {"[\"\xED\xA0\x80\"]", "invalid unicode code point at line 1 column 4"},
      {"[\"\xF4\x90\x80\x80\"]", "invalid unicode code point at line 1 column 4"},
      {"[\"\xC0\xAF\"]", "invalid unicode code point at line 1 column 3"},
      {"[\"a\\n\xE2\x82\"]", "invalid unicode code point at line 1 column 8"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

// Less obvious acceptances: a raw DEL byte, since only bytes below 0x20 must be escaped; a
// repeated key; integers too big for 64 bits; and 1e-400, which underflows to zero while 1e400 is
// refused.
TEST(Reader, AcceptsWhatJsonAllows) {
  for (std::string_view text : {"0", "-0", "1.5e-3", " [ ] ", "{}", "\"\\u0000\"", "[\"\\/\\b\\f\\n\\r\\t\"]",
                                "\"\xF0\x9F\x98\x80\"", "\"\x7F\"", "{\"a\":{\"a\":[null,true,false]},\"a\":1}",
                                "1e-400", "[18446744073709551616, -9223372036854775809]"}) {
    EXPECT_EQ(error_of(text), "ok") << text;
  }
}

// The spelling chooses the kind, not just the value. Digits alone give uint, or sint after a minus
// sign, as long as they fit in 64 bits; a fraction, an exponent or a larger magnitude gives
// number. So 2.0 and 1e2 are number although they are whole, and 18446744073709551616, one above
// the largest uint, becomes a rounded double.
TEST(Reader, NumberKinds) {
  struct Case {
    std::string_view text;
    Kind kind;
    std::string description;
  };
  // -0 is a number because an integer zero could not hold the sign. The long run of zeros
  // underflows without an exponent, while 4e-320 is subnormal and must not be flushed to zero.
  const Case cases[] = {
      {"0", Kind::uint, "integer `0`"},
      {"18446744073709551615", Kind::uint, "integer `18446744073709551615`"},
      {"18446744073709551616", Kind::number, "floating point `1.8446744073709552e19`"},
      {"-1", Kind::sint, "integer `-1`"},
      {"-9223372036854775808", Kind::sint, "integer `-9223372036854775808`"},
      {"-9223372036854775809", Kind::number, "floating point `-9.223372036854776e18`"},
      {"-0", Kind::number, "floating point `-0.0`"},
      {"2.0", Kind::number, "floating point `2.0`"},
      {"1e2", Kind::number, "floating point `100.0`"},
      {"1e-400", Kind::number, "floating point `0.0`"},
      {"-1e-400", Kind::number, "floating point `-0.0`"},
      {"0.00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000001",
       Kind::number, "floating point `0.0`"},
      {"4e-320", Kind::number, "floating point `4e-320`"},
  };
  for (const Case& c : cases) {
    auto doc = read(c.text);
    // Stops here on a refusal, because the lines below dereference the document.
    ASSERT_TRUE(doc) << c.text << ": " << doc.error();
    EXPECT_EQ(doc->root().kind(), c.kind) << c.text;
    EXPECT_EQ(describe(doc->root()), c.description) << c.text;
  }
  // -0.0 compares equal to 0.0, so only the sign bit shows that the minus survived.
  EXPECT_TRUE(std::signbit(read("-0")->root().as_number()));
  // The magnitude of INT64_MIN is one more than the largest int64 value, so the sign has to be
  // handled without passing through a positive int64.
  EXPECT_EQ(read("-9223372036854775808")->root().as_sint(), INT64_MIN);
  // 4294967296 is 2^32, which would read as 0 if the value were cut to 32 bits.
  EXPECT_EQ(read("4294967296")->root().as_uint(), 4294967296U);
}

TEST(Reader, KeepsMembersInTextOrderWithRepeatedKeys) {
  auto doc = read(R"({"b":1,"a\u0062":[true,null],"b":"x\ny","":{}})");
  ASSERT_TRUE(doc) << doc.error();
  const Value root = doc->root();
  ASSERT_EQ(root.kind(), Kind::object);
  ASSERT_EQ(root.size(), 4U);
  std::string seen;
  // describe() names a list or map only by its type and escapes string content again, so the
  // newline in the second "b" shows as \n.
  for (auto [key, value] : root.members()) {
    seen += std::string(key) + "=" + describe(value) + ";";
  }
  EXPECT_EQ(seen, "b=integer `1`;ab=sequence;b=string \"x\\ny\";=map;");
  // The second member is "ab", whose value is the two-element list.
  const Value list = (*std::next(root.members().begin())).value;
  ASSERT_EQ(list.size(), 2U);
  EXPECT_TRUE((*list.elements().begin()).as_bool());
}

// The surrogate pair must be joined into one code point: 0x10000 + (0x3D << 10) + 0x200 is
// U+1F600, four bytes in UTF-8, rather than two separately encoded halves.
TEST(Reader, ResolvesEscapesAndKeepsNul) {
  auto doc = read(R"(["plain", "a\"b\\c\/\u00e9\ud83d\ude00\u0000z"])");
  ASSERT_TRUE(doc) << doc.error();
  auto it = doc->root().elements().begin();
  EXPECT_EQ((*it++).as_string(), "plain");
  // The s suffix keeps the expected text going past its NUL; a plain literal would end there.
  EXPECT_EQ((*it).as_string(), "a\"b\\c/\xC3\xA9\xF0\x9F\x98\x80\0z"s);
}

// Arrays and objects share one limit, and the error names the bracket that would open container
// 128.
TEST(Reader, AtMost127ContainersMayBeOpen) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(error_of(nested(127)), "ok");
  EXPECT_EQ(error_of(nested(128)), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(error_of("{\"a\":" + nested(126) + "}"), "ok");
  // The object is container 1 and its prefix takes 5 bytes, so the 127th bracket is container 128,
  // at column 5 + 127 = 132.
  EXPECT_EQ(error_of("{\"a\":" + nested(127) + "}"), "recursion limit exceeded at line 1 column 132");
  // Closed containers give their unit back.
  std::string wide = "[";
  // Some 30000 containers are opened, but never more than 101 at once. If closing one did not
  // lower the count, the second element would already be refused.
  for (int i = 0; i < 300; ++i) wide += nested(100) + ",";
  wide += "0]";
  EXPECT_EQ(error_of(wide), "ok");
}

// The number is a count of bytes already passed. Only what follows the last newline counts towards
// the column, and a two-byte character adds two.
TEST(Reader, PositionsCountLinesAndBytes) {
  EXPECT_EQ(at_position("e", "", 0), "e at line 1 column 0");
  EXPECT_EQ(at_position("e", "ab\ncd", 3), "e at line 2 column 0");
  EXPECT_EQ(at_position("e", "ab\ncd", 5), "e at line 2 column 2");
  EXPECT_EQ(at_position("e", "\xC3\xA9x", 3), "e at line 1 column 3");
  EXPECT_EQ(at_position("e", "a\r\nb", 4), "e at line 2 column 1");
}

TEST(Reader, ABigArrayStaysCompact) {
  std::string text = "[";
  text.reserve(16u << 20);
  while (text.size() < (16u << 20)) text += "7,";
  // Replaces the final comma. The text is then 2^24 + 1 bytes long and holds 2^23 sevens.
  text.back() = ']';
  auto doc = read(text);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->root().size(), (16u << 20) / 2);
  // An element takes two bytes of text, so this bound allows about ten bytes of storage for each.
  EXPECT_LE(doc->footprint(), 5 * text.size());
  std::uint64_t sum = 0;
  for (Value v : doc->root().elements()) sum += v.as_uint();
  EXPECT_EQ(sum, 7u * ((16u << 20) / 2));
}

// A tag is judged as soon as it is met, before the text after it is parsed. The stray ! in several
// rows would be a syntax error, yet the tag's own error is the one reported.
TEST(Reader, TaggedUnionChecksTheTagFirst) {
  constexpr std::array<std::string_view, 2> tags{"one", "two"};
  const TaggedUnion shape{"Pair", "kind", tags};
  struct Case {
    std::string_view text;
    std::string result;
  };
  // The variant is the tag's index in `tags`, and the tag itself is not among the kept values. In
  // the first row only "x" is kept and the end is 22, just past the closing brace, so the trailing
  // x goes unnoticed.
  const Case cases[] = {
      {R"({"x":[1],"kind":"two"} x)", "variant 1, 1 kept, end 22"},
      {R"(["one",1,2])", "variant 0, 2 kept, end 11"},
      {R"({"kind":"three",!})", "unknown variant `three`, expected `one` or `two` at line 1 column 15"},
      {R"({"kind":{"a":!}})", "invalid type: map, expected variant identifier at line 1 column 8"},
      {R"({"kind":"one","kind" !})", "duplicate field `kind` at line 1 column 21"},
      {R"({"x":1})", "missing field `kind` at line 1 column 7"},
      {"[ ]", "missing field `kind` at line 1 column 3"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Pair at line 1 column 4"},
  };
  for (const Case& c : cases) {
    auto got = read_tagged(c.text, shape);
    const std::string result = got ? "variant " + std::to_string(got->variant) + ", " +
                                         std::to_string(got->doc.root().size()) + " kept, end " +
                                         std::to_string(got->end)
                                   : got.error();
    EXPECT_EQ(result, c.result) << c.text;
  }
  // The second argument is the offset to start from; only whitespace may follow it.
  EXPECT_EQ(expect_end(" x", 0).error(), "trailing characters at line 1 column 2");
  EXPECT_TRUE(expect_end("{} \n", 2));
}

}  // namespace
}  // namespace vl::json
