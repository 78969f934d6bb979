/*
 * Pins the exact JSON text that serialize_client_message writes, including member order and the
 * absence of spaces. One test compares a table of messages with their expected texts, the other
 * covers string escaping. Because whole strings are compared, any change in the written form shows
 * up here.
 */
#include "vl/protocol/client.hpp"

#include <gtest/gtest.h>

namespace vl::protocol {
namespace {

TEST(SerializeClientMessage, EveryKindByteForByte) {
  struct Row {
    ClientMessage message;
    std::string_view json;
  };
  // Absent Resume bounds are left out rather than written as null. 18446744073709551615 is the
  // largest 64-bit value and must keep all its digits. CatchUp{255} shows that the byte is written
  // as a number and that serializing does not apply the 2, 5 or 10 rule.
  const Row rows[] = {
      {Hello{"lec-1", "tok"}, R"({"type":"hello","lecture_id":"lec-1","token":"tok"})"},
      {Vad{true, 500}, R"({"type":"vad","speaking":true,"at_ms":500})"},
      {Vad{false, 0}, R"({"type":"vad","speaking":false,"at_ms":0})"},
      {PinProfessor{"seg-7"}, R"({"type":"pin_professor","segment_id":"seg-7"})"},
      {CardFeedback{12, false}, R"({"type":"card_feedback","at_ms":12,"useful":false})"},
      {CardDismissed{500, CardTrigger::question}, R"({"type":"card_dismissed","at_ms":500,"trigger":"question"})"},
      {Assist{}, R"({"type":"assist"})"},
      {CatchUp{5}, R"({"type":"catch_up","window_min":5})"},
      {CatchUp{255}, R"({"type":"catch_up","window_min":255})"},
      {Suggest{}, R"({"type":"suggest"})"},
      {KeepGoing{}, R"({"type":"keep_going"})"},
      {Resume{"s", 0, std::nullopt, std::nullopt}, R"({"type":"resume","session_id":"s","last_ack_ms":0})"},
      {Resume{"s", 0, std::nullopt, 9}, R"({"type":"resume","session_id":"s","last_ack_ms":0,"buffer_to_ms":9})"},
      {Resume{"s", 3, 4, std::nullopt}, R"({"type":"resume","session_id":"s","last_ack_ms":3,"buffer_from_ms":4})"},
      {Resume{"s", 18446744073709551615ULL, 4, 9},
       R"({"type":"resume","session_id":"s","last_ack_ms":18446744073709551615,"buffer_from_ms":4,"buffer_to_ms":9})"},
      {Stop{}, R"({"type":"stop"})"},
      {SelfSpeech{100, 2500}, R"({"type":"self_speech","from_ms":100,"to_ms":2500})"},
      {PickSlides{}, R"({"type":"pick_slides","deck_ids":[]})"},
      {PickSlides{{"a", "b"}}, R"({"type":"pick_slides","deck_ids":["a","b"]})"},
      {SetMode{SessionMode::discussion}, R"({"type":"set_mode","mode":"discussion"})"},
  };
  for (const Row& row : rows) EXPECT_EQ(serialize_client_message(row.message), row.json);
}

TEST(SerializeClientMessage, TextsAreEscapedOnlyWhereJsonRequires) {
  EXPECT_EQ(serialize_client_message(PinProfessor{"a\"b\\c\n\t\x01\x1f/é\x7f"}),
            "{\"type\":\"pin_professor\",\"segment_id\":\"a\\\"b\\\\c\\n\\t\\u0001\\u001f/é\x7f\"}");
  // The input holds a real carriage return, while the raw string expects a backslash and an r. The
  // empty id stays in the list.
  EXPECT_EQ(serialize_client_message(PickSlides{{"x\ry", ""}}), R"({"type":"pick_slides","deck_ids":["x\ry",""]})");
}

}  // namespace
}  // namespace vl::protocol
