// Reading server messages: fields, presence in both forms, records, enumerations and numbers.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "vl/protocol/read.hpp"

namespace vl::protocol {
namespace {

struct Case {
  std::string text;
  std::string error;  // empty: the text reads
};

// A successful read is mapped to the empty string, so a single comparison covers both outcomes: an
// unexpected error and an unexpected success each show up as a mismatch, with the input printed
// beside it.
void expect_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    auto message = parse_server_message(c.text);
    EXPECT_EQ(message ? std::string() : message.error(), c.error) << c.text;
  }
}

// Parses a text that is expected to succeed and returns the message as V. A function that returns
// a value cannot use ASSERT, so a failed parse is recorded with EXPECT and V{} is returned; V must
// therefore be default-constructible.
template <class V>
V read_as(std::string_view text) {
  auto message = parse_server_message(text);
  EXPECT_TRUE(message) << text << ": " << message.error();
  if (!message || !std::holds_alternative<V>(*message)) return V{};
  return std::get<V>(*message);
}

// The argument is raw JSON for one token, in object or array form, and becomes the sole element of
// the list.
std::string tokens(std::string_view token) { return R"({"type":"tokens","tokens":[)" + std::string(token) + "]}"; }
// The argument replaces the whole value of owe, brackets included, so that cases can also pass
// something that is not a list.
std::string wrap_owe(std::string_view owe) {
  return R"({"type":"wrap","about":"a","gaps":[],"owe":)" + std::string(owe) + "}";
}
// The argument continues an object that is already open, so it has to begin with a comma. The
// fixed part leaves out module, pages and url, which must be present, so each case supplies them
// or shows the error for the one it omits.
std::string deck(std::string_view members) {
  return R"({"type":"slides","picked_by":"guess","decks":[{"id":"d","title":"t","kind":"pdf","readable":true,"source":"own")" +
         std::string(members) + "}]}";
}
// Takes raw JSON, so a string value needs its own quotes, as in ack(R"("5")").
std::string ack(std::string_view at_ms) { return R"({"type":"ack","at_ms":)" + std::string(at_ms) + "}"; }
std::string ended(std::string_view reason) { return R"({"type":"ended","reason":)" + std::string(reason) + "}"; }
std::string catch_up_empty(std::string_view window) {
  return R"({"type":"catch_up_empty","reason":"no_answer","window_min":)" + std::string(window) + "}";
}

// Fields fall into three groups. Some need a value, such as at_ms; some must be named but may be
// null, such as title, now and nudge; some may be null or left out, such as steps. Repeating a
// known key is an error, whereas unknown keys are ignored even when they repeat with different
// types.
TEST(ReadFields, PresenceInTheObjectForm) {
  const Case cases[] = {
      {R"({"type":"ack"})", "missing field `at_ms`"},
      {R"({"type":"ack","at_ms":5,"id":[{}],"id":2})", ""},
      {R"({"type":"kept_going","x":1,"x":[]})", ""},
      {R"({"type":"slide_now","deck_id":"d","n":1})", "missing field `title`"},
      {R"({"type":"slide_now","deck_id":"d","n":1,"title":null})", ""},
      {R"({"type":"catch_up_result","window_min":2,"from_ms":0,"to_ms":1,"bullets":[{"text":"b","anchor_ms":0}],"alerts":[]})",
       "missing field `now`"},
      {R"({"type":"points","topic":"t","items":[],"at_ms":0})", "missing field `nudge`"},
      {R"({"type":"mode","mode":"lecture","reason":"class","discussion_left_s":null})",
       "invalid type: null, expected f64"},
      {R"({"type":"notes","outline":null})", "invalid type: null, expected a string"},
      {R"({"type":"card","trigger":"name","at_ms":1,"at_ms":1,"concept":"c","context":"x","fragments":[]})",
       "duplicate field `at_ms`"},
      {R"({"type":"card","trigger":"name","at_ms":1,"fragments":[]})", "missing field `concept`"},
      {R"({"type":"card","trigger":"name","at_ms":1,"concept":"c","context":"x","fragments":[],"steps":1})",
       "invalid type: integer `1`, expected a boolean"},
  };
  expect_cases(cases);

  // Puts a fragment that begins with a comma, or nothing, at the end of a complete card. The
  // lambda returns steps by value, because the card itself is a temporary.
  const auto card = [](std::string_view steps) {
    return read_as<Card>(R"({"type":"card","trigger":"name","at_ms":1,"concept":"c","context":"x","fragments":[])" +
                         std::string(steps) + "}")
        .steps;
  };
  // A missing key and an explicit null read the same, while false stays a value of its own.
  EXPECT_EQ(card(""), std::nullopt);
  EXPECT_EQ(card(R"(,"steps":null)"), std::nullopt);
  EXPECT_EQ(card(R"(,"steps":false)"), false);
  // An integer is accepted where the field is a floating point number.
  EXPECT_EQ(read_as<Mode>(R"({"type":"mode","mode":"discussion","reason":"hours_used","discussion_left_s":90})")
                .discussion_left_s,
            90.0);
}

// In an array the tag comes first and the fields follow in declaration order. Lengths in the
// errors leave out the tag, so ["ack",5,6] has length 2.
TEST(ReadFields, PresenceInTheArrayForm) {
  // Trailing fields may be cut off only if they are optional: a card reads with five of its twelve
  // fields, but with four the fragments are missing. The title of slide_now may be null, yet its
  // place has to be filled. Surplus elements are an error, unlike unknown keys in an object.
  const Case cases[] = {
      {R"(["ack",5])", ""},
      {R"(["ack",5,6])", "invalid length 2, expected 1 element in sequence"},
      {R"(["ack"])", "invalid length 0, expected struct variant ServerMessage::Ack with 1 element"},
      {R"(["card","name",1,"c","x",[]])", ""},
      {R"(["card","name",1,"c","x"])",
       "invalid length 4, expected struct variant ServerMessage::Card with 12 elements"},
      {R"(["kept_going",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["kept_going"])", ""},
      {R"(["slide_now","d",1])", "invalid length 2, expected struct variant ServerMessage::SlideNow with 3 elements"},
      {R"(["slide_now","d",1,null])", ""},
      {R"(["state","source","s",0,1,2])", "invalid length 5, expected 3 elements in sequence"},
  };
  expect_cases(cases);
  // Null holds the place of answer so that "k" lands in key; source lies beyond the end of the
  // array and stays empty.
  const Card card = read_as<Card>(R"(["card","assist",7,"c","x",[],null,"k"])");
  EXPECT_EQ(card.trigger, CardTrigger::assist);
  EXPECT_EQ(card.answer, std::nullopt);
  EXPECT_EQ(card.key, "k");
  EXPECT_EQ(card.source, std::nullopt);
  EXPECT_EQ(read_as<Answer>(R"(["answer",3,"done"])").words, std::nullopt);
}

// Nested records follow the same presence rules as messages, in both forms, and one bad element
// fails the whole message, even when it is the third in its list.
TEST(ReadFields, Records) {
  // The length in an error is the position of the first field that could not be filled. For
  // ["w",0,1] it is 4, not 3, because speaker at index 3 may be absent and reading goes on to
  // is_final at index 4. With ["w",0,1,true] the boolean falls on speaker and fails by type. In a
  // roster a bad entry is an error even if the same label comes again later with a good one.
  const Case cases[] = {
      {tokens(R"({"text":"w","start_ms":0,"end_ms":1})"), "missing field `is_final`"},
      {tokens(R"({"end_ms":1,"is_final":true})"), "missing field `text`"},
      {tokens(R"({"Text":"w","start_ms":0,"end_ms":1,"is_final":true})"), "missing field `text`"},
      {tokens(R"({"text":"w","text":"w","start_ms":0,"end_ms":1,"is_final":true})"), "duplicate field `text`"},
      {tokens(R"(["w",0,1])"), "invalid length 4, expected struct SttToken with 8 elements"},
      {tokens(R"(["w",0,1,true])"), "invalid type: boolean `true`, expected a string"},
      {tokens(R"(["w",0,1,null,true,null,null,null,9])"), "invalid length 9, expected 8 elements in sequence"},
      {tokens(R"({"text":"w","start_ms":0,"end_ms":1,"is_final":true,"role":"listener"})"),
       "unknown variant `listener`, expected one of `professor`, `student`, `video`, `unknown`"},
      {R"({"type":"tokens","tokens":{}})", "invalid type: map, expected a sequence"},
      {wrap_owe("[null]"), "invalid type: null, expected struct Fragment"},
      {wrap_owe("[[]]"), "invalid length 0, expected struct Fragment with 2 elements"},
      {wrap_owe("[{}]"), "missing field `text`"},
      {wrap_owe(R"([["t",1,2]])"), "invalid length 3, expected 2 elements in sequence"},
      {wrap_owe(R"([{"text":"a","anchor_ms":0},{"text":"b","anchor_ms":1},{"text":"c"}])"),
       "missing field `anchor_ms`"},
      {wrap_owe("{}"), "invalid type: map, expected a sequence"},
      {R"({"type":"wrap","about":"a","owe":[],"gaps":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"type":"roster","roster":{"a":{"role":"video"}}})", "missing field `name`"},
      {R"({"type":"roster","roster":{"a":{"role":null,"name":null}}})", "invalid type: null, expected string or map"},
      {R"({"type":"roster","roster":{"A":5,"A":["video",null]}})",
       "invalid type: integer `5`, expected struct RosterEntry"},
      {R"({"type":"roster","roster":[]})", "invalid type: sequence, expected a map"},
      {deck(R"(,"module":null,"pages":null)"), "missing field `url`"},
      {deck(R"(,"url":null,"pages":null)"), "missing field `module`"},
      {deck(R"(,"url":null,"module":null)"), "missing field `pages`"},
      {deck(R"(,"url":null,"module":null,"pages":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {deck(R"(,"url":null,"module":null,"pages":-1)"), "invalid value: integer `-1`, expected u32"},
      {deck(R"(,"url":null,"module":null,"pages":3.0)"), "invalid type: floating point `3.0`, expected u32"},
      {deck(R"(,"url":null,"module":null,"pages":"3")"), "invalid type: string \"3\", expected u32"},
      {R"({"type":"slides","picked_by":"guess","decks":[["d","t",null,"pdf",null,true,"own"]]})",
       "invalid length 7, expected struct SlideDeck with 10 elements"},
      {R"({"type":"points","topic":"t","nudge":null,"at_ms":0,"items":[{"id":"i","text":"t","kind":"why","state":"open"}]})",
       "missing field `say`"},
  };
  expect_cases(cases);

  // Times are not compared with each other: a token that starts at 9 and ends at 1 reads as given.
  // A null speaker counts as absent.
  EXPECT_EQ(read_as<Tokens>(tokens(R"({"text":"w","start_ms":9,"end_ms":1,"is_final":true,"speaker":null})")).tokens,
            (std::vector<SttToken>{{"w", 9, 1, std::nullopt, true, std::nullopt, std::nullopt, std::nullopt}}));
  EXPECT_EQ(read_as<Tokens>(tokens(R"(["w",0,1,null,true])")).tokens.at(0).speaker, std::nullopt);
  EXPECT_EQ(read_as<Tokens>(tokens(R"({"te\u0078t":"w","start_ms":0,"end_ms":1,"is_final":false,"x":{"y":[]}})"))
                .tokens.at(0)
                .text,
            "w");

  // The label b appears twice and the later entry wins, so its role is professor. Entries may mix
  // the array and object forms, and the object's keys may come in any order.
  const Roster roster = read_as<Roster>(
      R"({"type":"roster","roster":{"b":{"role":"video","name":null},"a":["student","Ann"],"b":["professor",null],"B":{"name":"x","role":"unknown"}}})");
  EXPECT_EQ(
      roster.roster,
      (RosterMap{{"B", {Role::unknown, "x"}}, {"a", {Role::student, "Ann"}}, {"b", {Role::professor, std::nullopt}}}));
  // Uppercase B (0x42) sorts before lowercase a (0x61), although it came last in the text.
  EXPECT_EQ(roster.roster.begin()->first, "B");
  EXPECT_TRUE(read_as<Roster>(R"({"type":"roster","roster":{}})").roster.empty());
  // Labels order by unsigned bytes: "\xC3\xA9" after "z".
  const Roster bytes =
      read_as<Roster>("{\"type\":\"roster\",\"roster\":{\"\xC3\xA9\":[\"video\",null],\"z\":[\"video\",null]}}");
  EXPECT_EQ(bytes.roster.begin()->first, "z");

  // The first deck is an array of eight elements that stops before week and lecture; the second is
  // an object that has week but not lecture.
  const Slides slides = read_as<Slides>(
      R"({"type":"slides","picked_by":"heard","decks":[["d","t",null,"pdf",4294967295,true,"own",null],)"
      R"({"id":"d","title":"t","module":"m","kind":"page","pages":null,"readable":false,"source":"canvas","url":"u","week":0}]})");
  // Stops the test if the count is wrong, since the indexing below is unchecked.
  ASSERT_EQ(slides.decks.size(), 2U);
  EXPECT_EQ(slides.decks[0].pages, 4294967295U);
  EXPECT_EQ(slides.decks[0].week, std::nullopt);
  // Week 0 is a present value and must not be taken for a missing one.
  EXPECT_EQ(slides.decks[1].week, 0U);
  EXPECT_EQ(slides.decks[1].lecture, std::nullopt);
  // Two decks with the same id are both kept; reading does not require ids to be unique.
  EXPECT_EQ(slides.decks[0].id, slides.decks[1].id);

  // The shortened array and the null key both leave key and quote empty.
  const SuggestResult suggest = read_as<SuggestResult>(
      R"({"type":"suggest_result","from_ms":0,"to_ms":1,"questions":[["q",3],{"text":"r","anchor_ms":2,"key":null}]})");
  EXPECT_EQ(suggest.questions.at(0), (Suggestion{"q", 3, std::nullopt, std::nullopt}));
  EXPECT_EQ(suggest.questions.at(1), (Suggestion{"r", 2, std::nullopt, std::nullopt}));
}

// An enumeration is written either as a string or as an object with one key, whose value must be
// null or an empty object. Names match exactly, so a capital letter or a trailing space makes them
// unknown.
TEST(ReadFields, EnumerationsInBothForms) {
  // The name is checked before its content, so {"bogus":1} reports the unknown variant and not the
  // 1. An object with no key or with two is refused, even if both keys are the same. The message
  // says "one of" for longer lists and joins just two names with "or".
  const Case cases[] = {
      {ended(R"({"error":null})"), ""},
      {ended(R"({"error":{}})"), ""},
      {ended(R"({"error":1})"), "invalid type: integer `1`, expected unit"},
      {ended(R"({"error":[]})"), "invalid type: sequence, expected unit"},
      {ended(R"({"error":{"a":1}})"), "invalid type: map, expected unit"},
      {ended("{}"), "invalid value: map, expected map with a single key"},
      {ended(R"({"stopped":null,"error":null})"), "invalid value: map, expected map with a single key"},
      {ended(R"({"stopped":null,"stopped":null})"), "invalid value: map, expected map with a single key"},
      {ended(R"({"bogus":1})"),
       "unknown variant `bogus`, expected one of `stopped`, `scheduled_end`, `silence`, `hard_cap`, `error`"},
      {ended("2"), "invalid type: integer `2`, expected string or map"},
      {ended("null"), "invalid type: null, expected string or map"},
      {ended("true"), "invalid type: boolean `true`, expected string or map"},
      {ended(R"(["error"])"), "invalid type: sequence, expected string or map"},
      {ended(R"("Stopped")"),
       "unknown variant `Stopped`, expected one of `stopped`, `scheduled_end`, `silence`, `hard_cap`, `error`"},
      {R"({"type":"state","role":"student","session_id":"s","timeline_offset_ms":0})",
       "unknown variant `student`, expected `source` or `listener`"},
      {R"({"type":"mode","mode":"lecture ","reason":"class","discussion_left_s":1})",
       "unknown variant `lecture `, expected `lecture` or `discussion`"},
      {R"({"type":"mode","mode":"Lecture","reason":"class","discussion_left_s":1})",
       "unknown variant `Lecture`, expected `lecture` or `discussion`"},
      {R"({"type":"mode","mode":"a\"b\n","reason":"class","discussion_left_s":1})",
       "unknown variant `a\"b\n`, expected `lecture` or `discussion`"},
  };
  expect_cases(cases);
  EXPECT_EQ(read_as<State>(R"({"type":"state","role":"listener","session_id":"s","timeline_offset_ms":0})").role,
            SessionRole::listener);
  EXPECT_EQ(read_as<Mode>(R"({"type":"mode","mode":"lectur\u0065","reason":"class","discussion_left_s":1})").mode,
            SessionMode::lecture);
  // Takes raw JSON, so that the trigger can be given in its object form.
  const auto trigger = [](std::string_view value) {
    return read_as<Card>(R"({"type":"card","at_ms":1,"concept":"c","context":"x","fragments":[],"trigger":)" +
                         std::string(value) + "}")
        .trigger;
  };
  EXPECT_EQ(trigger(R"({"question":null})"), CardTrigger::question);
  EXPECT_EQ(trigger(R"({"question":{}})"), CardTrigger::question);
  EXPECT_EQ(read_as<AssistEmpty>(R"({"type":"assist_empty","reason":"week_limit"})").reason,
            AssistEmptyReason::week_limit);
  EXPECT_EQ(read_as<CatchUpEmpty>(catch_up_empty("2")).reason, EmptyReason::no_answer);
  EXPECT_EQ(read_as<Roster>(R"({"type":"roster","roster":{"x":["unknown",null]}})").roster.at("x").role, Role::unknown);
}

// Fields in milliseconds accept integers and floating point numbers, which are rounded, while u8
// and u32 fields accept integers only, so even 2.0 is refused.
TEST(ReadFields, NumbersAndMillis) {
  // Milliseconds given as floats must round to a value from 0 to 9007199254740991. The integer
  // 18446744073709551616 is one too large for 64 bits, so it is treated as a float and refused.
  // For u8, -0 fails by type because it reads as the float -0.0, and 0 fits the type but is then
  // refused by the check on allowed windows. Strings quoted in errors show control characters and
  // the combining mark U+0301 as escapes, but é as it is.
  const Case cases[] = {
      {ack("-1"), "invalid value: integer `-1`, expected a number of ms, not negative"},
      {ack("-0.5"), "invalid value: floating point `-0.5`, expected a number of ms, not negative"},
      {ack("9007199254740992.0"),
       "invalid value: floating point `9007199254740992.0`, expected a number of ms, not negative"},
      {ack("18446744073709551616"),
       "invalid value: floating point `1.8446744073709552e19`, expected a number of ms, not negative"},
      {ack("1e300"), "invalid value: floating point `1e300`, expected a number of ms, not negative"},
      {ack(R"("5")"), "invalid type: string \"5\", expected a number of ms, not negative"},
      {ack(R"("a\"b\\c\nd\u0001\t\r\u0000\u0301\u00e9")"),
       "invalid type: string \"a\\\"b\\\\c\\nd\\u{1}\\t\\r\\0\\u{301}\xC3\xA9\", expected a number of ms, not "
       "negative"},
      {ack("true"), "invalid type: boolean `true`, expected a number of ms, not negative"},
      {ack("[]"), "invalid type: sequence, expected a number of ms, not negative"},
      {ack("null"), "invalid type: null, expected a number of ms, not negative"},
      {catch_up_empty("2.0"), "invalid type: floating point `2.0`, expected u8"},
      {catch_up_empty("300"), "invalid value: integer `300`, expected u8"},
      {catch_up_empty("-1"), "invalid value: integer `-1`, expected u8"},
      {catch_up_empty("-0"), "invalid type: floating point `-0.0`, expected u8"},
      {catch_up_empty("0"), "window_min must be 2, 5 or 10, not 0"},
      {R"({"type":"slide_now","deck_id":"d","n":4294967296,"title":null})",
       "invalid value: integer `4294967296`, expected u32"},
  };
  expect_cases(cases);
  struct Millis {
    std::string_view text;
    std::uint64_t value;
  };
  // Halves round away from zero: 2.5 gives 3, and -0.4 gives 0, while -0.5 is refused above. The
  // limit of 9007199254740991 applies to floats alone; written as an integer, 9007199254740992 and
  // everything up to the 64-bit maximum stays exact. An exponent too small for a double, as in
  // 1e-400, gives 0.
  const Millis millis[] = {
      {"2.5", 3},
      {"0.4", 0},
      {"-0.4", 0},
      {"1e2", 100},
      {"1e-400", 0},
      {"9007199254740991.0", 9007199254740991},
      {"9007199254740992", 9007199254740992},
      {"18446744073709551615", 18446744073709551615U},
  };
  for (const Millis& m : millis) EXPECT_EQ(read_as<Ack>(ack(m.text)).at_ms, m.value) << m.text;
  // The largest value that fits; one more is refused in the table above.
  EXPECT_EQ(read_as<SlideNow>(R"({"type":"slide_now","deck_id":"d","n":4294967295,"title":"t"})").n, 4294967295U);
}

}  // namespace
}  // namespace vl::protocol
