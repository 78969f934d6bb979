/*
 * Checks the exact JSON text written for server messages, byte for byte, so key order and the
 * choice between null and a missing key are part of the contract. Small builders give messages
 * with as little filled in as possible, and the tests change single fields to show what each adds.
 * Most cases go straight from a struct to text, while one test first parses a frame and then
 * writes it again, which shows what reading normalizes. The last test covers the overload that
 * writes into a buffer owned by the caller.
 */
#include "vl/protocol/pages.hpp"

#include <gtest/gtest.h>

#include "vl/protocol/read.hpp"

namespace vl::protocol {
namespace {

// Module, pages and url are empty here and still appear as null, while the last two fields, week
// and lecture, vanish from the text when empty. The initializer is positional, so it depends on
// the declaration order of SlideDeck.
SlideDeck minimal_deck() {
  return SlideDeck{"d", "t", std::nullopt, DeckKind::pdf, std::nullopt, true, DeckSource::own, std::nullopt, {}, {}};
}

// The first empty initializer is the fragment list, which is written as []; the seven after it are
// optionals that leave no key behind.
Card minimal_card() { return Card{CardTrigger::name, 1, "c", "x", {}, {}, {}, {}, {}, {}, {}, {}}; }

// Fixes the mode and the reason so that the number is the only part of the text that varies.
Mode mode_left(double seconds) { return Mode{SessionMode::discussion, ModeReason::class_, seconds}; }

// The view refers to string literals in the tests, which outlive the rows.
struct Row {
  ServerMessage message;
  std::string_view json;
};

void run(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // The number shown on failure is the index of the alternative in the variant, not the row, so
    // two rows for the same message type print the same number.
    EXPECT_EQ(serialize_server_message(row.message), row.json) << "variant " << row.message.index();
  }
}

// The rows follow the variant's numbering from State at 0 to Ended at 20. Types with optional or
// list members often get two rows, one with them empty and one with them filled.
TEST(SerializeServerMessage, EveryVariantInDeclarationOrder) {
  Card full = minimal_card();
  full.trigger = CardTrigger::assist;
  // One fragment without a key and one with it, to show that the key is left out for each element
  // on its own.
  full.fragments = {{"f", 2, std::nullopt}, {"g", 3, "k"}};
  full.answer = "a";
  full.key = "k";
  full.steps = true;
  full.name = "Ann";
  // The element without a key omits it, just as the fragments do.
  full.also = std::vector<CardAlso>{{4, "q", "a2", std::nullopt}, {5, "q2", "a3", "k2"}};
  full.lookup = LookupState::not_found;
  full.source = WebSource{"https://x", "T", "data:image/png;base64,A"};
  SlideDeck deck = minimal_deck();
  deck.module = "m";
  deck.pages = 12;
  deck.url = "https://u";
  // Zero is a value and must be written as "week":0; a test for truth instead of presence would
  // drop it.
  deck.week = 0;
  // The largest 32-bit unsigned value, which must come out in full and not wrap to a negative
  // number.
  deck.lecture = 4294967295;
  // Empty members follow one of two rules. The fields now, title and nudge are written as null,
  // while words, switched_from and quote disappear. An empty list is not an absent one:
  // switched_from set to an empty vector gives []. The largest 64-bit at_ms keeps all its digits,
  // which a detour through double would lose.
  run({
      {State{SessionRole::listener, "s", 7},
       R"({"type":"state","role":"listener","session_id":"s","timeline_offset_ms":7})"},
      {Tokens{}, R"({"type":"tokens","tokens":[]})"},
      {Tokens{{SttToken{"w", 0, 1, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt},
               SttToken{"v", 2, 3, "S1", true, "seg", Role::video, "N"}}},
       R"({"type":"tokens","tokens":[{"text":"w","start_ms":0,"end_ms":1,"is_final":false},)"
       R"({"text":"v","start_ms":2,"end_ms":3,"speaker":"S1","is_final":true,"segment_id":"seg","role":"video","name":"N"}]})"},
      {Roster{}, R"({"type":"roster","roster":{}})"},
      {minimal_card(), R"({"type":"card","trigger":"name","at_ms":1,"concept":"c","context":"x","fragments":[]})"},
      {full, R"({"type":"card","trigger":"assist","at_ms":1,"concept":"c","context":"x",)"
             R"("fragments":[{"text":"f","anchor_ms":2},{"text":"g","anchor_ms":3,"key":"k"}],)"
             R"("answer":"a","key":"k","steps":true,"name":"Ann",)"
             R"("also":[{"at_ms":4,"context":"q","answer":"a2"},{"at_ms":5,"context":"q2","answer":"a3","key":"k2"}],)"
             R"("lookup":"not_found","source":{"url":"https://x","title":"T","icon":"data:image/png;base64,A"}})"},
      {CardWithdrawn{9}, R"({"type":"card_withdrawn","at_ms":9})"},
      {Notes{"# o"}, R"({"type":"notes","outline":"# o"})"},
      {Wrap{"ab", {{"o", 1}}, {"g1", "g2"}},
       R"({"type":"wrap","about":"ab","owe":[{"text":"o","anchor_ms":1}],"gaps":["g1","g2"]})"},
      {CatchUpResult{10, 1, 2, std::nullopt, {{"b", 3, std::nullopt}}, {{"al", 4}}},
       R"({"type":"catch_up_result","window_min":10,"from_ms":1,"to_ms":2,"now":null,)"
       R"("bullets":[{"text":"b","anchor_ms":3}],"alerts":[{"text":"al","anchor_ms":4}]})"},
      {CatchUpResult{2, 1, 2, KeyedFragment{"n", 5, "k"}, {}, {}},
       R"({"type":"catch_up_result","window_min":2,"from_ms":1,"to_ms":2,"now":{"text":"n","anchor_ms":5,"key":"k"},)"
       R"("bullets":[],"alerts":[]})"},
      {CatchUpEmpty{5, EmptyReason::week_limit}, R"({"type":"catch_up_empty","window_min":5,"reason":"week_limit"})"},
      {SuggestResult{1, 2, {{"q", 3, std::nullopt, std::nullopt}, {"r", 4, "k", "said"}}},
       R"({"type":"suggest_result","from_ms":1,"to_ms":2,"questions":[{"text":"q","anchor_ms":3},)"
       R"({"text":"r","anchor_ms":4,"key":"k","quote":"said"}]})"},
      {SuggestEmpty{EmptyReason::no_answer}, R"({"type":"suggest_empty","reason":"no_answer"})"},
      {AssistEmpty{AssistEmptyReason::limit}, R"({"type":"assist_empty","reason":"limit"})"},
      {ClassOver{3600000}, R"({"type":"class_over","stops_at":3600000})"},
      {KeptGoing{}, R"({"type":"kept_going"})"},
      {Answer{1, AnswerState::listening, std::nullopt}, R"({"type":"answer","at_ms":1,"state":"listening"})"},
      {Answer{1, AnswerState::right, "it is"}, R"({"type":"answer","at_ms":1,"state":"right","words":"it is"})"},
      {Slides{{minimal_deck()}, PickedBy::student, std::nullopt},
       R"({"type":"slides","decks":[{"id":"d","title":"t","module":null,"kind":"pdf","pages":null,"readable":true,)"
       R"("source":"own","url":null}],"picked_by":"student"})"},
      {Slides{{deck}, PickedBy::heard, std::vector<std::string>{}},
       R"({"type":"slides","decks":[{"id":"d","title":"t","module":"m","kind":"pdf","pages":12,"readable":true,)"
       R"("source":"own","url":"https://u","week":0,"lecture":4294967295}],"picked_by":"heard","switched_from":[]})"},
      {SlideNow{"d", 1, std::nullopt}, R"({"type":"slide_now","deck_id":"d","n":1,"title":null})"},
      {SlideNow{"d", 2, "Intro"}, R"({"type":"slide_now","deck_id":"d","n":2,"title":"Intro"})"},
      {Mode{SessionMode::lecture, ModeReason::hours_used, 30.0},
       R"({"type":"mode","mode":"lecture","reason":"hours_used","discussion_left_s":30})"},
      {Points{"t", {{"p", "x", "s", PointKind::question, PointState::mine}}, std::nullopt, 8},
       R"({"type":"points","topic":"t","items":[{"id":"p","text":"x","say":"s","kind":"question","state":"mine"}],)"
       R"("nudge":null,"at_ms":8})"},
      {Points{"t", {}, "p", 0}, R"({"type":"points","topic":"t","items":[],"nudge":"p","at_ms":0})"},
      {Ack{0}, R"({"type":"ack","at_ms":0})"},
      {Ack{18446744073709551615ULL}, R"({"type":"ack","at_ms":18446744073709551615})"},
      {Ended{EndReason::scheduled_end}, R"({"type":"ended","reason":"scheduled_end"})"},
  });
}

// An explicit false differs from an unset value: minimal_card writes no steps key at all, and this
// card must write one, in its declared place after fragments.
TEST(SerializeServerMessage, CardWithStepsFalseGainsItAfterFragments) {
  Card card = minimal_card();
  card.steps = false;
  EXPECT_EQ(serialize_server_message(card),
            R"({"type":"card","trigger":"name","at_ms":1,"concept":"c","context":"x","fragments":[],"steps":false})");
}

// Insertion order is deliberately mixed. The expected order is the empty label, then B (0x42), a
// (0x61), b (0x62), and last the label starting with byte 0xC3. Comparing bytes as signed would
// move that last one to the front.
TEST(SerializeServerMessage, RosterInAscendingByteOrderOfLabels) {
  Roster roster;
  roster.roster["b"] = {Role::professor, std::nullopt};
  roster.roster["a"] = {Role::student, "Ann"};
  roster.roster["B"] = {Role::video, std::nullopt};
  roster.roster["\xc3\xa9"] = {Role::unknown, std::nullopt};  // above every ASCII label
  // The empty label is an ordinary key, and the quotes inside the name must be escaped on output.
  roster.roster[""] = {Role::unknown, "\"q\""};
  EXPECT_EQ(serialize_server_message(roster),
            R"({"type":"roster","roster":{"":{"role":"unknown","name":"\"q\""},"B":{"role":"video","name":null},)"
            R"("a":{"role":"student","name":"Ann"},"b":{"role":"professor","name":null},)"
            "\"\xc3\xa9\":{\"role\":\"unknown\",\"name\":null}}}");
}

// Whole numbers lose their fraction, so 30.0 becomes 30, and negative zero becomes 0. Small values
// stay in plain decimals at 1e-5 and use an exponent at 1e-7. Whole values are bare digits up to
// 9007199254740991; the next one, 9007199254740992.0, keeps its .0, and 1e16 keeps its exponent.
TEST(SerializeServerMessage, DiscussionSecondsAsTheyReadInJavaScript) {
  struct Case {
    double seconds;
    std::string_view written;
  };
  const Case cases[] = {
      {30.0, "30"},
      {90.0, "90"},
      {0.0, "0"},
      {-0.0, "0"},
      {12.5, "12.5"},
      {0.001, "0.001"},
      {1e-5, "0.00001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e16, "1e16"},
      {9007199254740991.0, "9007199254740991"},
      {9007199254740992.0, "9007199254740992.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serialize_server_message(mode_left(c.seconds)),
              std::string(R"({"type":"mode","mode":"discussion","reason":"class","discussion_left_s":)") +
                  std::string(c.written) + "}");
  }
}

TEST(SerializeServerMessage, TextsEscapedOnlyWhereJsonRequires) {
  EXPECT_EQ(serialize_server_message(Notes{std::string("a\"b\\c\n\t\x01\x1f/é\x7f\0z", 15)}),
            "{\"type\":\"notes\",\"outline\":\"a\\\"b\\\\c\\n\\t\\u0001\\u001f/é\x7f\\u0000z\"}");
}

// What a frame becomes on its way to the pages: declaration order, unknown keys gone, nulls and
// absences by the member's rule, whatever the frame's own order and form.
TEST(SerializeServerMessage, FramesAsThePagesReceiveThem) {
  struct Case {
    std::string_view frame;
    std::string_view pages;
  };
  const Case cases[] = {
      {R"({"fragments":[],"x":1,"context":"x","concept":"c","at_ms":1,"trigger":"name","lookup":null,"type":"card"})",
       R"({"type":"card","trigger":"name","at_ms":1,"concept":"c","context":"x","fragments":[]})"},
      {R"(["card","name",1,"c","x",[],null,null,false])",
       R"({"type":"card","trigger":"name","at_ms":1,"concept":"c","context":"x","fragments":[],"steps":false})"},
      {R"({"type":"roster","roster":{"b":{"role":"video","name":null},"a":["student","Ann"],"b":["professor",null]}})",
       R"({"type":"roster","roster":{"a":{"role":"student","name":"Ann"},"b":{"role":"professor","name":null}}})"},
      {R"({"type":"mode","mode":"discussion","reason":"student","discussion_left_s":90})",
       R"({"type":"mode","mode":"discussion","reason":"student","discussion_left_s":90})"},
      {R"({"type":"mode","mode":"lecture","reason":"class","discussion_left_s":-0.0})",
       R"({"type":"mode","mode":"lecture","reason":"class","discussion_left_s":0})"},
      {R"({"type":"mode","mode":"lecture","reason":"class","discussion_left_s":1e-5})",
       R"({"type":"mode","mode":"lecture","reason":"class","discussion_left_s":0.00001})"},
      {R"({"type":"ack","at_ms":2.5,"id":[{}]})", R"({"type":"ack","at_ms":3})"},
      {R"({"n":1,"deck_id":"d","title":null,"type":"slide_now"})",
       R"({"type":"slide_now","deck_id":"d","n":1,"title":null})"},
      {R"({"type":"tokens","tokens":[["w",0,1,null,true]]})",
       R"({"type":"tokens","tokens":[{"text":"w","start_ms":0,"end_ms":1,"is_final":true}]})"},
      {R"({"type":"notes","outline":"a\/b\u00e9\ud83d\ude00\u0001"})",
       "{\"type\":\"notes\",\"outline\":\"a/b\u00e9\U0001F600\\u0001\"}"},
      {R"({"type":"kept_going","anything":[1,2,{"x":null}]})", R"({"type":"kept_going"})"},
  };
  for (const Case& c : cases) {
    const auto message = parse_server_message(c.frame);
    // This must be an ASSERT, since the next line dereferences the result. The streamed error is
    // evaluated only on failure, when there is one to read.
    ASSERT_TRUE(message.has_value()) << c.frame << ": " << message.error();
    EXPECT_EQ(serialize_server_message(*message), c.pages) << c.frame;
  }
}

// The overload with a buffer adds to its end and neither clears it nor puts a separator between
// messages, so a caller who wants one message has to start with an empty string.
TEST(SerializeServerMessage, AppendsToTheCallersBuffer) {
  std::string out;
  out.reserve(128);
  serialize_server_message(Ack{5}, out);
  serialize_server_message(KeptGoing{}, out);
  EXPECT_EQ(out, R"({"type":"ack","at_ms":5}{"type":"kept_going"})");
}

}  // namespace
}  // namespace vl::protocol
