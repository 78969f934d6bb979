// Reading server messages: the JSON text, its positions and the order in which errors are found.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "vl/protocol/read.hpp"

namespace vl::protocol {
namespace {

// The tags in the variant's declaration order, as the error for an unknown tag lists them. A new,
// renamed or moved message type changes this text.
constexpr std::string_view kTags =
    "one of `state`, `tokens`, `roster`, `card`, `card_withdrawn`, `notes`, `wrap`, `catch_up_result`, "
    "`catch_up_empty`, `suggest_result`, `suggest_empty`, `assist_empty`, `class_over`, `kept_going`, `answer`, "
    "`slides`, `slide_now`, `mode`, `points`, `ack`, `ended`";

// Folds both outcomes into one string: "ok" and the tag of the message, or the error text. Cases
// can then compare a single value.
std::string outcome(std::string_view text) {
  auto message = parse_server_message(text);
  return message ? "ok " + std::string(server_message_tag_of(*message)) : message.error();
}

// The line is fixed at 1, so this suits only texts whose tag stands on the first line; the caller
// passes the column as text.
std::string unknown(std::string_view tag, std::string_view where) {
  return "unknown variant `" + std::string(tag) + "`, expected " + std::string(kTags) + " at line 1 column " +
         std::string(where);
}

struct Case {
  std::string text;
  std::string result;
};

TEST(ReadText, ErrorsOfTheTextCarryTheirPosition) {
  // The two-byte é puts the closing quote of its tag at column 12, where one ASCII letter would
  // give 11. A repeated type is reported at the end of the second key, column 20, before its value
  // is looked at. Unknown keys are still checked as JSON, so a bad escape or number under x fails
  // the message. A number too large for a double is an error, unlike one too small.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"\"hi\"", "invalid type: string \"hi\", expected internally tagged enum ServerMessage at line 1 column 4"},
      {"-0", "invalid type: floating point `-0.0`, expected internally tagged enum ServerMessage at line 1 column 2"},
      {"12x", "invalid type: integer `12`, expected internally tagged enum ServerMessage at line 1 column 2"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"({"at_ms":5})", "missing field `type` at line 1 column 11"},
      {R"({"type":"bogus"})", unknown("bogus", "15")},
      {"{\"type\":\"\xC3\xA9\"}", unknown("\xC3\xA9", "12")},
      {R"({"type":"a\"b"})", unknown("a\"b", "14")},
      {"[1]", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
      {R"({"type":[1]})", "invalid type: sequence, expected variant identifier at line 1 column 8"},
      {R"({"type":{"x":!}})", "invalid type: map, expected variant identifier at line 1 column 8"},
      {R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"type":tru})", "expected ident at line 1 column 12"},
      {R"({"x":!,"type":"ack"})", "expected value at line 1 column 6"},
      {R"({"type":"ack","at_ms":5} x)", "trailing characters at line 1 column 26"},
      {R"({"type":"ack","type":"ack"})", "duplicate field `type` at line 1 column 20"},
      {R"({"type":"ack","type" :1})", "duplicate field `type` at line 1 column 21"},
      {R"({"type":"ack","x":!,"type":"ack"})", "expected value at line 1 column 19"},
      {R"({"type":"ack","at_ms":5,})", "trailing comma at line 1 column 25"},
      {R"(["ack",])", "trailing comma at line 1 column 8"},
      {R"({"type":"ack" "at_ms":5})", "expected `,` or `}` at line 1 column 15"},
      {R"({"type":"ack","x":[1 2]})", "expected `,` or `]` at line 1 column 22"},
      {R"(["ack" 5])", "expected `,` or `]` at line 1 column 8"},
      {R"({"type":"ack",5:1})", "key must be a string at line 1 column 15"},
      {R"({"type":"ack","at_ms" 5})", "expected `:` at line 1 column 23"},
      {R"({"type":"ack","at_ms":-})", "invalid number at line 1 column 24"},
      {R"({"type":"ack","at_ms":01})", "invalid number at line 1 column 24"},
      {R"({"type":"ack","at_ms":1.})", "invalid number at line 1 column 25"},
      {R"({"type":"ack","at_ms":tru})", "expected ident at line 1 column 26"},
      {R"({"type":"ack","at_ms":1e400})", "number out of range at line 1 column 27"},
      {R"({"type":"ack","x":"\q"})", "invalid escape at line 1 column 21"},
      {R"({"type":"ack","x":"\u12"})", "invalid escape at line 1 column 25"},
      {"{\"type\":\"ack\",\"x\":\"\t\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 20"},
      {R"({"type":"ack","x":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 25"},
      {R"({"type":"ack","x":"\ud800x"})", "unexpected end of hex escape at line 1 column 26"},
      {"{\"type\":\"ack\",\"x\":\"\xE9\"}", "invalid unicode code point at line 1 column 21"},
      {"{\"type\":\"ack\",\n  \"at_ms\": x}", "expected value at line 2 column 12"},
      {"{\"type\":\"ack\"\n", "EOF while parsing an object at line 2 column 0"},
      {R"({"type":"ack",)", "EOF while parsing a value at line 1 column 14"},
      {R"({"type")", "EOF while parsing an object at line 1 column 7"},
      {R"({"type":)", "EOF while parsing a value at line 1 column 8"},
      {R"(["ack")", "EOF while parsing a list at line 1 column 6"},
      {R"({"type":"ack","x":"ab)", "EOF while parsing a string at line 1 column 21"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.result) << c.text;
}

// Escapes may appear in the type key and in the tag itself, whitespace may surround every token,
// and the tag may come after other fields, nested ones included.
TEST(ReadText, AcceptsWhatTheTextAllows) {
  const Case cases[] = {
      {R"({"typ\u0065":"ack","at_ms":5})", "ok ack"},
      {R"({"type":"\u0061ck","at_ms":5})", "ok ack"},
      {R"({"type":"ack","at_ms":1e-400})", "ok ack"},
      {" \t\r\n{ \"type\" : \"ack\" , \"at_ms\" : 5 } \n ", "ok ack"},
      {R"({"at_ms":5,"x":{"y":[1,{"z":null}]},"type":"ack"})", "ok ack"},
      {R"(["ack",5])", "ok ack"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.result) << c.text;
}

// Many of these texts hold two faults, and the expected result names the one found first. Moving a
// stage of the reader changes which error is reported. Errors about fields and their validation
// carry no position.
TEST(ReadText, OrderOfDetection) {
  const Case cases[] = {
      // The tag is checked before the rest of the text is read.
      {R"({"type":"bogus",!})", unknown("bogus", "15")},
      {R"({"type":"ack","type":!})", "duplicate field `type` at line 1 column 20"},
      // The whole text is read before any field is converted.
      {R"({"at_ms":"x","type":"ack",!})", "key must be a string at line 1 column 27"},
      // Fields are converted before the trailing check.
      {R"({"type":"ack"} x)", "missing field `at_ms`"},
      {R"({"at_ms":"x","type":"ack"} x)", "invalid type: string \"x\", expected a number of ms, not negative"},
      // Trailing characters before validation.
      {R"({"type":"state","role":"source","session_id":"","timeline_offset_ms":0} x)",
       "trailing characters at line 1 column 73"},
      {R"({"type":"state","role":"source","session_id":"","timeline_offset_ms":0})", "session_id must not be empty"},
      // Within the fields, text order for values and duplicates, declaration order for what is missing.
      {R"({"type":"card","at_ms":"x","at_ms":1})", "invalid type: string \"x\", expected a number of ms, not negative"},
      {R"({"type":"card","at_ms":1,"at_ms":"x"})", "duplicate field `at_ms`"},
      {R"({"type":"card","trigger":"name","at_ms":1,"fragments":[]})", "missing field `concept`"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.result) << c.text;
}

// The message object uses one level, so 126 arrays inside it make 127 levels and still read, and
// the 127th array is one too many. The text before the brackets is 28 bytes long, so that array
// opens at column 28 + 127 = 155.
TEST(ReadText, NestingBudgetCountsTheMessageItself) {
  const std::string prefix = R"({"type":"ack","at_ms":5,"x":)";
  // Builds balanced brackets, so that depth is the only thing that can make the text fail.
  const auto nested = [&](int depth) { return prefix + std::string(depth, '[') + std::string(depth, ']') + "}"; };
  EXPECT_EQ(outcome(nested(126)), "ok ack");
  EXPECT_EQ(outcome(nested(127)), "recursion limit exceeded at line 1 column 155");
  // A tag that is a container is not entered, so it costs nothing and its contents are not read.
  EXPECT_EQ(outcome(R"({"type":)" + std::string(200, '[')),
            "invalid type: sequence, expected variant identifier at line 1 column 8");
}

TEST(ReadText, BigFramesRead) {
  // 16 MiB of small integers under an unknown key, kept and then ignored.
  std::string text = R"({"type":"ack","at_ms":5,"x":[)";
  while (text.size() < (16u << 20)) text += "1,";
  // The loop leaves a comma at the end, and this last 1 keeps the list valid, since a trailing
  // comma is an error.
  text += "1]}";
  EXPECT_EQ(outcome(text), "ok ack");

  // The same size as one string made of escapes alone: each eight-character step decodes to three
  // bytes, a newline and the two bytes of é.
  std::string escaped = R"({"type":"notes","outline":")";
  while (escaped.size() < (16u << 20)) escaped += "\\n\\u00e9";
  escaped += "\"}";
  auto notes = parse_server_message(escaped);
  // The message is cut to 200 characters because an error can quote the input, which is 16 MiB
  // here.
  ASSERT_TRUE(notes) << notes.error().substr(0, 200);
  // Six bytes cover two decoded steps, which shows that the second follows the first without a
  // gap.
  EXPECT_EQ(std::get<Notes>(*notes).outline.substr(0, 6), "\n\xC3\xA9\n\xC3\xA9");
}

// read_typed gives the tag without checking fields, so a card with no fields and the unknown tag
// bogus both succeed, although parse_server_message refuses them. The text must still be complete
// JSON with one string tag and nothing but whitespace after it. An array succeeds here with the
// tag alone and fails with elements after it.
TEST(ReadTyped, NamesTheKindOfAnyText) {
  const Case cases[] = {
      {R"({"x":1,"type":"card"})", "card"},
      {R"(["ack"])", "ack"},
      {R"(["ack",1,2])", "failed"},
      {R"({"type":"bogus","at_ms":"x"})", "bogus"},
      {R"({"type":"card"}  )", "card"},
      {"not json", "failed"},
      {R"({"type":5})", "failed"},
      {R"({"type":"card","type":"card"})", "failed"},
      {R"({"at_ms":5})", "failed"},
      {R"({"type":"card"} x)", "failed"},
      {R"("card")", "failed"},
  };
  for (const Case& c : cases) {
    auto typed = read_typed(c.text);
    // The word "failed" only marks an empty result in this table; the error itself is not
    // compared.
    EXPECT_EQ(typed ? typed->type : "failed", c.result) << c.text;
  }
}

}  // namespace
}  // namespace vl::protocol
