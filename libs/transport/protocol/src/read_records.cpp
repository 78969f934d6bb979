// The records inside server messages, each readable from an object or from an array of its
// fields in this order.

#include <array>

#include "read_fields.hpp"

namespace vl::json {

namespace p = vl::protocol;

namespace {
// Short names for the tables below. `nullable` and `optional` are separate markings, so a row has
// to keep its own: `name` is nullable in RosterEntry but optional in SttToken.
constexpr Presence required = Presence::required;
constexpr Presence nullable = Presence::nullable;
constexpr Presence optional = Presence::optional;
}  // namespace

// Row order matters to the array form only. A full array is ["hi", 0, 400, null, true, null, null,
// null]; swapping the start_ms and end_ms rows would leave objects reading as before but exchange
// the two times in arrays, with no compile error.
Status Convert<p::SttToken>::read(Value value, p::SttToken& out) {
  // `speaker` is optional but stands before the required `is_final`, so the array form always
  // carries it (null for no speaker).
  static constexpr std::array fields{
      field<&p::SttToken::text>("text", required),
      field<&p::SttToken::start_ms, &read_millis>("start_ms", required),
      field<&p::SttToken::end_ms, &read_millis>("end_ms", required),
      field<&p::SttToken::speaker>("speaker", optional),
      field<&p::SttToken::is_final>("is_final", required),
      field<&p::SttToken::segment_id>("segment_id", optional),
      field<&p::SttToken::role>("role", optional),
      field<&p::SttToken::name>("name", optional),
  };
  return read_record(value, out, "struct SttToken", fields);
}

Status Convert<p::RosterEntry>::read(Value value, p::RosterEntry& out) {
  static constexpr std::array fields{
      field<&p::RosterEntry::role>("role", required),
      field<&p::RosterEntry::name>("name", nullable),
  };
  return read_record(value, out, "struct RosterEntry", fields);
}

Status Convert<p::Fragment>::read(Value value, p::Fragment& out) {
  // Time fields name read_millis as their reader, here and in the other tables. A new time field
  // needs the same second argument to be read in the same way.
  static constexpr std::array fields{
      field<&p::Fragment::text>("text", required),
      field<&p::Fragment::anchor_ms, &read_millis>("anchor_ms", required),
  };
  return read_record(value, out, "struct Fragment", fields);
}

// The first two rows match Fragment and `key` comes last, so text and anchor_ms keep positions 0
// and 1 in both array forms. That text is not empty is checked later, by keyed_fragment in
// validate.cpp.
Status Convert<p::KeyedFragment>::read(Value value, p::KeyedFragment& out) {
  static constexpr std::array fields{
      field<&p::KeyedFragment::text>("text", required),
      field<&p::KeyedFragment::anchor_ms, &read_millis>("anchor_ms", required),
      field<&p::KeyedFragment::key>("key", optional),
  };
  return read_record(value, out, "struct KeyedFragment", fields);
}

Status Convert<p::CardAlso>::read(Value value, p::CardAlso& out) {
  // The time stands first here, while the fragments put text first, so their array forms are not
  // interchangeable.
  static constexpr std::array fields{
      field<&p::CardAlso::at_ms, &read_millis>("at_ms", required),
      field<&p::CardAlso::context>("context", required),
      field<&p::CardAlso::answer>("answer", required),
      field<&p::CardAlso::key>("key", optional),
  };
  return read_record(value, out, "struct CardAlso", fields);
}

// This maps fields only. The length limits, the link form and the icon form are checked by
// validate_source.
Status Convert<p::WebSource>::read(Value value, p::WebSource& out) {
  static constexpr std::array fields{
      field<&p::WebSource::url>("url", required),
      field<&p::WebSource::title>("title", required),
      field<&p::WebSource::icon>("icon", optional),
  };
  return read_record(value, out, "struct WebSource", fields);
}

Status Convert<p::Suggestion>::read(Value value, p::Suggestion& out) {
  // The two optional fields stand after the required ones; a new field belongs at the end, since
  // one put earlier would shift the positions of those behind it.
  static constexpr std::array fields{
      field<&p::Suggestion::text>("text", required),
      field<&p::Suggestion::anchor_ms, &read_millis>("anchor_ms", required),
      field<&p::Suggestion::key>("key", optional),
      field<&p::Suggestion::quote>("quote", optional),
  };
  return read_record(value, out, "struct Suggestion", fields);
}

Status Convert<p::SlideDeck>::read(Value value, p::SlideDeck& out) {
  // The nullable fields sit between required ones and hold their places in an array: `pages` is
  // element 4 and `url` element 7, with week and lecture last as elements 8 and 9.
  static constexpr std::array fields{
      field<&p::SlideDeck::id>("id", required),
      field<&p::SlideDeck::title>("title", required),
      field<&p::SlideDeck::module>("module", nullable),
      field<&p::SlideDeck::kind>("kind", required),
      field<&p::SlideDeck::pages>("pages", nullable),
      field<&p::SlideDeck::readable>("readable", required),
      field<&p::SlideDeck::source>("source", required),
      field<&p::SlideDeck::url>("url", nullable),
      field<&p::SlideDeck::week>("week", optional),
      field<&p::SlideDeck::lecture>("lecture", optional),
  };
  return read_record(value, out, "struct SlideDeck", fields);
}

// `id`, `text` and `say` are all texts, so exchanging two of these rows would still compile and
// would mix them up in the array form.
Status Convert<p::DiscussionPoint>::read(Value value, p::DiscussionPoint& out) {
  static constexpr std::array fields{
      field<&p::DiscussionPoint::id>("id", required),
      field<&p::DiscussionPoint::text>("text", required),
      field<&p::DiscussionPoint::say>("say", required),
      field<&p::DiscussionPoint::kind>("kind", required),
      field<&p::DiscussionPoint::state>("state", required),
  };
  return read_record(value, out, "struct DiscussionPoint", fields);
}

Status Convert<p::Typed>::read(Value value, p::Typed& out) {
  // With a single row, the array form has just one element, the type.
  static constexpr std::array fields{field<&p::Typed::type>("type", required)};
  return read_record(value, out, "struct Typed", fields);
}

}  // namespace vl::json
