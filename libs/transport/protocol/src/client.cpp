/*
 * Turns a client message into one JSON object held in a new string. The variant's index picks the
 * tag that opens the object, then std::visit calls the write_fields overload of the kind held,
 * which adds the members in the order of its calls. The tag table must therefore keep the order of
 * the variant's alternatives.
 */
#include "vl/protocol/client.hpp"

#include "object_writer.hpp"

namespace vl::protocol {
namespace {

using detail::ObjectWriter;

void write_fields(ObjectWriter& o, const Hello& m) {
  o.member("lecture_id", m.lecture_id);
  o.member("token", m.token);
}
void write_fields(ObjectWriter& o, const Vad& m) {
  o.member("speaking", m.speaking);
  o.member("at_ms", m.at_ms);
}
void write_fields(ObjectWriter& o, const PinProfessor& m) { o.member("segment_id", m.segment_id); }
void write_fields(ObjectWriter& o, const CardFeedback& m) {
  o.member("at_ms", m.at_ms);
  o.member("useful", m.useful);
}
void write_fields(ObjectWriter& o, const CardDismissed& m) {
  o.member("at_ms", m.at_ms);
  o.member("trigger", m.trigger);
}
void write_fields(ObjectWriter& o, const CatchUp& m) { o.member("window_min", m.window_min); }
void write_fields(ObjectWriter& o, const Resume& m) {
  o.member("session_id", m.session_id);
  o.member("last_ack_ms", m.last_ack_ms);
  // The two buffer bounds are tested separately, so one can be written without the other.
  o.member_or_omit("buffer_from_ms", m.buffer_from_ms);
  o.member_or_omit("buffer_to_ms", m.buffer_to_ms);
}
void write_fields(ObjectWriter& o, const SelfSpeech& m) {
  o.member("from_ms", m.from_ms);
  o.member("to_ms", m.to_ms);
}
void write_fields(ObjectWriter& o, const PickSlides& m) { o.member("deck_ids", m.deck_ids); }
void write_fields(ObjectWriter& o, const SetMode& m) { o.member("mode", m.mode); }
// Kinds without fields: "assist", "suggest", "keep_going", "stop".
void write_fields(ObjectWriter&, const Assist&) {}
void write_fields(ObjectWriter&, const Suggest&) {}
void write_fields(ObjectWriter&, const KeepGoing&) {}
void write_fields(ObjectWriter&, const Stop&) {}

}  // namespace

std::string serialize_client_message(const ClientMessage& message) {
  std::string out;
  {
    // The inner block ends the writer's life before the return. Its destructor appends the closing
    // brace, which must be in the string before the result is formed.
    ObjectWriter o(out, kClientMessageTags[message.index()]);
    std::visit([&o](const auto& kind) { write_fields(o, kind); }, message);
  }
  return out;
}

}  // namespace vl::protocol
