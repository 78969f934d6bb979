// parse_server_message and read_typed: the text, then each variant's fields in declaration order
// (which is also the order of its array form), then the trailing check, then validation.

#include <array>
#include <utility>

#include "read_fields.hpp"
#include "vl/json/reader.hpp"
#include "vl/protocol/validate.hpp"

namespace vl::protocol {
namespace {

using json::field;
using json::read_millis;
using json::read_record;
using json::Status;
using json::Value;

// Short names for the field tables below. In these tables, nullable goes with member_or_null in
// pages.cpp and optional with member_or_omit, so a field that changes its presence has to change
// in both places.
constexpr json::Presence required = json::Presence::required;
constexpr json::Presence nullable = json::Presence::nullable;
constexpr json::Presence optional = json::Presence::optional;

// Like the overloads after it, this one ties each JSON key to a member pointer in a compile-time
// table and lets read_record fill `out` from it. The overload is chosen by the type of `out`,
// which is how convert reaches the right table.
Status read_variant(Value v, State& out) {
  // Millis is only an alias of std::uint64_t, so the type cannot select a conversion of its own.
  // Each Millis field in these tables therefore names read_millis explicitly; a new one without it
  // would be read as an ordinary integer.
  static constexpr std::array fields{
      field<&State::role>("role", required),
      field<&State::session_id>("session_id", required),
      field<&State::timeline_offset_ms, &read_millis>("timeline_offset_ms", required),
  };
  return read_record(v, out, "struct variant ServerMessage::State", fields);
}

Status read_variant(Value v, Tokens& out) {
  // The array's size is deduced from its rows, so a further field needs only a further row.
  static constexpr std::array fields{field<&Tokens::tokens>("tokens", required)};
  return read_record(v, out, "struct variant ServerMessage::Tokens", fields);
}

Status read_variant(Value v, Roster& out) {
  // A label given twice keeps the later entry (the map's own rule, not a duplicate field).
  static constexpr std::array fields{field<&Roster::roster>("roster", required)};
  return read_record(v, out, "struct variant ServerMessage::Roster", fields);
}

Status read_variant(Value v, Card& out) {
  // Row order matters even though objects are matched by key. Exchanging "concept" and "context",
  // both strings, would leave the object form working but swap the two values in the array form.
  static constexpr std::array fields{
      field<&Card::trigger>("trigger", required),
      field<&Card::at_ms, &read_millis>("at_ms", required),
      field<&Card::concept_>("concept", required),
      field<&Card::context>("context", required),
      field<&Card::fragments>("fragments", required),
      field<&Card::answer>("answer", optional),
      field<&Card::key>("key", optional),
      field<&Card::steps>("steps", optional),
      field<&Card::name>("name", optional),
      field<&Card::also>("also", optional),
      field<&Card::lookup>("lookup", optional),
      field<&Card::source>("source", optional),
  };
  return read_record(v, out, "struct variant ServerMessage::Card", fields);
}

Status read_variant(Value v, CardWithdrawn& out) {
  static constexpr std::array fields{field<&CardWithdrawn::at_ms, &read_millis>("at_ms", required)};
  return read_record(v, out, "struct variant ServerMessage::CardWithdrawn", fields);
}

Status read_variant(Value v, Notes& out) {
  static constexpr std::array fields{field<&Notes::outline>("outline", required)};
  return read_record(v, out, "struct variant ServerMessage::Notes", fields);
}

Status read_variant(Value v, Wrap& out) {
  static constexpr std::array fields{
      field<&Wrap::about>("about", required),
      field<&Wrap::owe>("owe", required),
      field<&Wrap::gaps>("gaps", required),
  };
  return read_record(v, out, "struct variant ServerMessage::Wrap", fields);
}

Status read_variant(Value v, CatchUpResult& out) {
  // Only "now" is nullable here. An empty optional stands for the JSON null, and pages.cpp writes
  // it as null again, so the key survives the way from the service to the pages.
  static constexpr std::array fields{
      field<&CatchUpResult::window_min>("window_min", required),
      field<&CatchUpResult::from_ms, &read_millis>("from_ms", required),
      field<&CatchUpResult::to_ms, &read_millis>("to_ms", required),
      field<&CatchUpResult::now>("now", nullable),
      field<&CatchUpResult::bullets>("bullets", required),
      field<&CatchUpResult::alerts>("alerts", required),
  };
  return read_record(v, out, "struct variant ServerMessage::CatchUpResult", fields);
}

Status read_variant(Value v, CatchUpEmpty& out) {
  static constexpr std::array fields{
      field<&CatchUpEmpty::window_min>("window_min", required),
      field<&CatchUpEmpty::reason>("reason", required),
  };
  return read_record(v, out, "struct variant ServerMessage::CatchUpEmpty", fields);
}

Status read_variant(Value v, SuggestResult& out) {
  static constexpr std::array fields{
      field<&SuggestResult::from_ms, &read_millis>("from_ms", required),
      field<&SuggestResult::to_ms, &read_millis>("to_ms", required),
      field<&SuggestResult::questions>("questions", required),
  };
  return read_record(v, out, "struct variant ServerMessage::SuggestResult", fields);
}

Status read_variant(Value v, SuggestEmpty& out) {
  static constexpr std::array fields{field<&SuggestEmpty::reason>("reason", required)};
  return read_record(v, out, "struct variant ServerMessage::SuggestEmpty", fields);
}

Status read_variant(Value v, AssistEmpty& out) {
  static constexpr std::array fields{field<&AssistEmpty::reason>("reason", required)};
  return read_record(v, out, "struct variant ServerMessage::AssistEmpty", fields);
}

Status read_variant(Value v, ClassOver& out) {
  static constexpr std::array fields{field<&ClassOver::stops_at, &read_millis>("stops_at", required)};
  return read_record(v, out, "struct variant ServerMessage::ClassOver", fields);
}

Status read_variant(Value v, KeptGoing& out) {
  // With no rows there is nothing to deduce from, so the element type and the size 0 are spelled
  // out.
  static constexpr std::array<json::Field<KeptGoing>, 0> fields{};
  return read_record(v, out, "struct variant ServerMessage::KeptGoing", fields);
}

Status read_variant(Value v, Answer& out) {
  static constexpr std::array fields{
      field<&Answer::at_ms, &read_millis>("at_ms", required),
      field<&Answer::state>("state", required),
      field<&Answer::words>("words", optional),
  };
  return read_record(v, out, "struct variant ServerMessage::Answer", fields);
}

Status read_variant(Value v, Slides& out) {
  // The optional around switched_from keeps a list that was not sent apart from one that is empty.
  static constexpr std::array fields{
      field<&Slides::decks>("decks", required),
      field<&Slides::picked_by>("picked_by", required),
      field<&Slides::switched_from>("switched_from", optional),
  };
  return read_record(v, out, "struct variant ServerMessage::Slides", fields);
}

Status read_variant(Value v, SlideNow& out) {
  static constexpr std::array fields{
      field<&SlideNow::deck_id>("deck_id", required),
      field<&SlideNow::n>("n", required),
      field<&SlideNow::title>("title", nullable),
  };
  return read_record(v, out, "struct variant ServerMessage::SlideNow", fields);
}

Status read_variant(Value v, Mode& out) {
  static constexpr std::array fields{
      field<&Mode::mode>("mode", required),
      field<&Mode::reason>("reason", required),
      field<&Mode::discussion_left_s>("discussion_left_s", required),
  };
  return read_record(v, out, "struct variant ServerMessage::Mode", fields);
}

Status read_variant(Value v, Points& out) {
  // "at_ms" comes last, unlike in Card and Answer, because Points declares it last.
  static constexpr std::array fields{
      field<&Points::topic>("topic", required),
      field<&Points::items>("items", required),
      field<&Points::nudge>("nudge", nullable),
      field<&Points::at_ms, &read_millis>("at_ms", required),
  };
  return read_record(v, out, "struct variant ServerMessage::Points", fields);
}

Status read_variant(Value v, Ack& out) {
  static constexpr std::array fields{field<&Ack::at_ms, &read_millis>("at_ms", required)};
  return read_record(v, out, "struct variant ServerMessage::Ack", fields);
}

Status read_variant(Value v, Ended& out) {
  static constexpr std::array fields{field<&Ended::reason>("reason", required)};
  return read_record(v, out, "struct variant ServerMessage::Ended", fields);
}

using Converter = std::expected<ServerMessage, std::string> (*)(Value);

// Builds the message of type V in its final place and reads the fields straight into it. On
// failure the partly filled message is dropped and only the error text is returned.
template <class V>
std::expected<ServerMessage, std::string> convert(Value root) {
  // The first tag constructs the expected's value, the second makes V the active alternative. That
  // is why the std::get<V> below cannot throw.
  std::expected<ServerMessage, std::string> message{std::in_place, std::in_place_type<V>};
  if (auto ok = read_variant(root, std::get<V>(*message)); !ok) return std::unexpected(std::move(ok.error()));
  return message;
}

// Expands to one function pointer per variant number: 0 gives convert<State>, 20 gives
// convert<Ended>. All pointers share the Converter signature, so a number known only at run time
// can select a type.
template <std::size_t... I>
constexpr std::array<Converter, sizeof...(I)> converters(std::index_sequence<I...>) {
  return {&convert<std::variant_alternative_t<I, ServerMessage>>...};
}

// Generated from ServerMessage itself, so a new alternative gets its entry automatically, and the
// build stops until a read_variant overload for it exists.
constexpr auto kConverters = converters(std::make_index_sequence<std::variant_size_v<ServerMessage>>{});

// Uses the same tag table as the writer, so reading and writing agree on the strings, and a tag's
// position is also its variant number.
constexpr json::TaggedUnion kServerMessage{"ServerMessage", "type", kServerMessageTags};

}  // namespace

// Each step runs only if the one before it succeeded, and its error text is passed on unchanged.
std::expected<ServerMessage, std::string> parse_server_message(std::string_view text) {
  auto read = json::read_tagged(text, kServerMessage);
  if (!read) return std::unexpected(std::move(read.error()));
  // The position of the tag selects the converter: "ack" is entry 19, so convert<Ack> runs. The
  // document stays alive in `read` while its root is converted.
  auto message = kConverters[read->variant](read->doc.root());
  if (!message) return message;
  // read->end is where the message stopped in the text. As this check follows the conversion, a
  // frame with both a bad field and trailing text reports the bad field.
  if (auto end = json::expect_end(text, read->end); !end) return std::unexpected(std::move(end.error()));
  // Validation comes last because its rules work on typed fields and so need a fully converted
  // message.
  if (auto valid = validate_server_message(*message); !valid) return std::unexpected(std::move(valid.error()));
  return message;
}

std::expected<Typed, std::string> read_typed(std::string_view text) {
  // Uses the plain reader without the tag table, so a frame of an unknown kind can still be named:
  // {"type":"foo","x":1} gives "foo". The whole text is read here, hence no separate expect_end.
  auto doc = json::read(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  Typed typed;
  if (auto ok = json::Convert<Typed>::read(doc->root(), typed); !ok) return std::unexpected(std::move(ok.error()));
  return typed;
}

}  // namespace vl::protocol
