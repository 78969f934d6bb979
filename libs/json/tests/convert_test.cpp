/*
 * Checks the conversion from parsed values to C++ types, and the wording of its errors. Most tests
 * are tables of JSON text with the expected result, run through the convert() helper, which parses
 * the text, applies a reader and returns "ok" or the error. The messages are compared in full, so
 * a change of wording in the library shows up here. The describe functions, which supply the part
 * of a message that names the offending value, are tested first on their own.
 */
#include "vl/json/convert.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "vl/json/reader.hpp"

namespace vl::json {
namespace {

// Converts the whole text with `read`, giving the error text or "ok".
template <class T, class Read>
std::string convert(std::string_view text, Read read, T& out) {
  // Qualified because the parameter `read` hides the function of that name. The prefix on the next
  // line tells a typing slip in a test's JSON from a conversion error.
  auto doc = json::read(text);
  if (!doc) return "bad test text: " + doc.error();
  auto ok = read(doc->root(), out);
  return ok ? "ok" : ok.error();
}

TEST(Describe, NumbersUseTheShortestDigitsLaidOutByMagnitude) {
  struct Case {
    double value;
    std::string_view text;
  };
  // Neighbouring entries sit on both sides of a change of layout: 0.00001 is positional and
  // 0.000001 has an exponent, as do 9007199254740992 and 1e16 at the upper end. Unlike in
  // write_double(), zero keeps its sign and 2.0 its fraction.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {12.5, "12.5"},
      {-0.5, "-0.5"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {1.8446744073709552e19, "1.8446744073709552e19"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157e308"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_number(c.value), "floating point `" + std::string(c.text) + "`") << c.text;
  }
}

TEST(Describe, StringsEscapeWhatIsNotPrintable) {
  struct Case {
    std::string_view text;
    std::string_view shown;
  };
  using namespace std::string_view_literals;
  // The entry with \0 needs the sv suffix, since a view made from a plain literal would end at the
  // first zero byte. Accented letters, the euro sign and an emoji are printable and are expected
  // back unchanged.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\t\r\n\0"sv, R"("\t\r\n\0")"},
      {"\x01\x1F\x7F", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xC2\xA0 x", R"("\u{a0} x")"},                        // no-break space, a Z* character
      {"e\xCC\x81", R"("e\u{301}")"},                         // combining acute accent extends the e
      {"\xE2\x80\x8B\xE2\x80\xA8", R"("\u{200b}\u{2028}")"},  // format and line separator
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"\xEE\x80\x80", R"("\u{e000}")"},  // private use
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_string(c.text), "string " + std::string(c.shown)) << c.shown;
  }
}

TEST(Describe, EveryKind) {
  // The temporary Document lives until the end of the full expression, so the root is still valid
  // while describe() runs. The result is dereferenced unchecked, so these texts must parse.
  const auto described = [](std::string_view text) { return describe(read(text)->root()); };
  EXPECT_EQ(described("null"), "null");
  EXPECT_EQ(described("true"), "boolean `true`");
  EXPECT_EQ(described("false"), "boolean `false`");
  EXPECT_EQ(described("42"), "integer `42`");
  EXPECT_EQ(described("-42"), "integer `-42`");
  EXPECT_EQ(described("4.5"), "floating point `4.5`");
  EXPECT_EQ(described("\"x\""), "string \"x\"");
  EXPECT_EQ(described("[1]"), "sequence");
  EXPECT_EQ(described("{}"), "map");
}

TEST(Convert, PlainTypes) {
  struct Case {
    std::string_view text;
    std::string result;
  };
  std::string text;
  bool flag = false;
  std::uint8_t small = 0;
  std::uint32_t medium = 0;
  double real = 0;
  const Case texts[] = {{"\"a\"", "ok"},
                        {"true", "invalid type: boolean `true`, expected a string"},
                        {"null", "invalid type: null, expected a string"}};
  for (const Case& c : texts) EXPECT_EQ(convert(c.text, read_text, text), c.result) << c.text;
  const Case bools[] = {{"false", "ok"}, {"0", "invalid type: integer `0`, expected a boolean"}};
  for (const Case& c : bools) EXPECT_EQ(convert(c.text, read_bool, flag), c.result) << c.text;
  // A number of the right kind but out of range is an "invalid value", and another kind is an
  // "invalid type". 1e0 falls in the second group: its exponent makes the parser store a double,
  // even though the value is whole.
  const Case u8s[] = {{"255", "ok"},
                      {"256", "invalid value: integer `256`, expected u8"},
                      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u8"},
                      {"1e0", "invalid type: floating point `1.0`, expected u8"},
                      {"\"1\"", "invalid type: string \"1\", expected u8"}};
  for (const Case& c : u8s) EXPECT_EQ(convert(c.text, read_u8, small), c.result) << c.text;
  // The failing cases ran after "255", so this also checks that they left the output alone.
  EXPECT_EQ(small, 255);
  const Case u32s[] = {{"4294967295", "ok"}, {"4294967296", "invalid value: integer `4294967296`, expected u32"}};
  for (const Case& c : u32s) EXPECT_EQ(convert(c.text, read_u32, medium), c.result) << c.text;
  EXPECT_EQ(medium, 4294967295U);
  std::uint64_t large = 0;
  // One above the 64-bit maximum no longer fits an integer node and is stored as a double, which
  // is why the message speaks of a floating point.
  const Case u64s[] = {{"18446744073709551615", "ok"},
                       {"-1", "invalid value: integer `-1`, expected u64"},
                       {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64"}};
  for (const Case& c : u64s) EXPECT_EQ(convert(c.text, read_u64, large), c.result) << c.text;
  EXPECT_EQ(large, 18446744073709551615U);
  const Case f64s[] = {{"-3", "ok"}, {"{}", "invalid type: map, expected f64"}};
  for (const Case& c : f64s) EXPECT_EQ(convert(c.text, read_f64, real), c.result) << c.text;
  EXPECT_EQ(real, -3.0);
  EXPECT_EQ(convert("18446744073709551615", read_f64, real), "ok");
  // The integer has no exact double; both it and this literal round to 2^64.
  EXPECT_EQ(real, 18446744073709551615.0);
}

TEST(Convert, ListsAndMaps) {
  std::vector<std::uint32_t> list;
  EXPECT_EQ(convert("[1,2,3]", Convert<std::vector<std::uint32_t>>::read, list), "ok");
  EXPECT_EQ(list, (std::vector<std::uint32_t>{1, 2, 3}));
  // Conversion stops at the first bad element, so the string after -3 is not mentioned.
  EXPECT_EQ(convert("[1,2,-3,\"x\"]", Convert<std::vector<std::uint32_t>>::read, list),
            "invalid value: integer `-3`, expected u32");
  EXPECT_EQ(convert("{}", Convert<std::vector<std::uint32_t>>::read, list), "invalid type: map, expected a sequence");
  std::map<std::string, bool> map;
  // A repeated key is no error in a map, and the last value wins.
  EXPECT_EQ(convert(R"({"b":true,"a":false,"b":false})", Convert<std::map<std::string, bool>>::read, map), "ok");
  EXPECT_EQ(map, (std::map<std::string, bool>{{"a", false}, {"b", false}}));
  // The first value of a repeated key is still checked, although a later one would replace it.
  EXPECT_EQ(convert(R"({"b":1,"b":true})", Convert<std::map<std::string, bool>>::read, map),
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(convert("[]", Convert<std::map<std::string, bool>>::read, map), "invalid type: sequence, expected a map");
}

enum class Colour : std::uint8_t { red, green, blue };
// The names stand in the order of the enumerators, so that the position of a name is the value of
// its enumerator.
constexpr std::array<std::string_view, 3> kColours{"red", "green", "blue"};
// Lists of two and one, because one_of() words these differently from a longer list.
constexpr std::array<std::string_view, 2> kTwo{"on", "off"};
constexpr std::array<std::string_view, 1> kOne{"only"};

TEST(Convert, EnumerationUnitFormIsAParameter) {
  const auto colour = [](std::string_view text, UnitForm form) {
    // Starts as red, so the " blue" suffix appears only if the reader stored the value, and its
    // absence in the error cases shows that nothing was stored.
    Colour out{};
    const std::string result = convert(
        text, [&](Value v, Colour& c) { return read_enum(v, c, kColours, form); }, out);
    return result + (out == Colour::blue ? " blue" : "");
  };
  EXPECT_EQ(colour(R"("blue")", UnitForm::null_only), "ok blue");
  EXPECT_EQ(colour(R"({"blue":null})", UnitForm::null_only), "ok blue");
  // The same text is accepted or refused depending on the form: an empty object counts as a unit
  // only when the caller allows it.
  EXPECT_EQ(colour(R"({"blue":{}})", UnitForm::null_or_empty_object), "ok blue");
  EXPECT_EQ(colour(R"({"blue":{}})", UnitForm::null_only), "invalid type: map, expected unit");
  // The name is checked before its content, so the 5 is not what gets reported.
  EXPECT_EQ(colour(R"({"pink":5})", UnitForm::null_only),
            "unknown variant `pink`, expected one of `red`, `green`, `blue`");
  EXPECT_EQ(one_of(kTwo), "`on` or `off`");
  EXPECT_EQ(one_of(kOne), "`only`");
}

struct Sample {
  std::string name;
  std::optional<std::uint32_t> size;
  std::optional<std::string> note;
  std::uint64_t at = 0;
};

// The order of this table is the order of the elements in the array form. It also decides which
// missing field is named first: with both `name` and `size` absent, the error is about `name`.
Status read_sample(Value v, Sample& out) {
  static constexpr std::array fields{
      field<&Sample::name>("name", Presence::required),
      field<&Sample::size>("size", Presence::nullable),
      field<&Sample::note>("note", Presence::optional),
      field<&Sample::at, &read_millis>("at", Presence::required),
  };
  return read_record(v, out, "struct Sample", fields);
}

TEST(Convert, RecordsInBothForms) {
  struct Case {
    std::string_view text;
    std::string result;
  };
  // A nullable field may be null but must be present, while an optional one may be missing.
  // Unknown members are ignored, even when repeated. In `{"name":1,"name":"n"}` the type error
  // comes first, because the first value is converted before the second key is seen.
  const Case cases[] = {
      {R"({"name":"n","size":null,"at":1})", "ok"},
      {R"({"at":1,"size":2,"name":"n","note":null,"other":[1,{}],"other":0})", "ok"},
      {R"({"name":"n","at":1})", "missing field `size`"},
      {R"({"at":1})", "missing field `name`"},
      {R"({"name":null,"size":null,"at":1})", "invalid type: null, expected a string"},
      {R"({"name":"n","name":"n"})", "duplicate field `name`"},
      {R"({"name":1,"name":"n"})", "invalid type: integer `1`, expected a string"},
      {R"(["n",null,null,1])", "ok"},
      {R"(["n",null])", "invalid length 3, expected struct Sample with 4 elements"},  // `note` may be left off
      {R"(["n"])", "invalid length 1, expected struct Sample with 4 elements"},
      {R"([])", "invalid length 0, expected struct Sample with 4 elements"},
      {R"(["n",null,null,1,5])", "invalid length 5, expected 4 elements in sequence"},
      {R"("n")", "invalid type: string \"n\", expected struct Sample"},
  };
  for (const Case& c : cases) {
    // A fresh record for each case, so that no field is carried over from the one before.
    Sample sample;
    EXPECT_EQ(convert(c.text, read_sample, sample), c.result) << c.text;
  }
  Sample sample;
  // An assertion, because the checks below make sense only after a successful read. The 2.5 for
  // `at` is rounded to 3.
  ASSERT_EQ(convert(R"(["n",7,"x",2.5])", read_sample, sample), "ok");
  EXPECT_EQ(sample.size, 7U);
  EXPECT_EQ(sample.note, "x");
  EXPECT_EQ(sample.at, 3U);
}

TEST(Convert, MillisRoundHalfAwayFromZeroOnEverySystem) {
  // These values catch rounding done as floor(x + 0.5): for the first one the sum itself rounds up
  // to 1.0, which would give 1 instead of 0.
  const struct {
    std::string_view text;
    std::uint64_t at;
  } cases[] = {
      {"0.49999999999999994", 0},  // the largest double below one half
      {"0.5", 1},
      {"1.4999999999999998", 1},
      {"2.5", 3},
      {"4503599627370495.5", 4503599627370496},  // the last doubles with a half
      {"9007199254740991", 9007199254740991},
  };
  for (const auto& c : cases) {
    Sample sample;
    // The number is spliced in as text, so it passes through the parser just as it would in a real
    // message.
    const std::string text = R"({"name":"n","size":null,"at":)" + std::string(c.text) + "}";
    ASSERT_EQ(convert(text, read_sample, sample), "ok") << c.text;
    EXPECT_EQ(sample.at, c.at) << c.text;
  }
}

}  // namespace
}  // namespace vl::json
