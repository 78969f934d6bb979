/*
 * Writes a server message directly into the caller's string as one JSON object.
 * serialize_server_message opens it with the tag and visits the variant, and the matching
 * write_fields overload adds the members through ObjectWriter. Nested records, lists and maps go
 * on to write_value overloads, where each record opens and closes an object of its own in the same
 * string. The order of the calls is the order of the output, so it has to follow the declarations
 * in messages.hpp.
 */
#include "vl/protocol/pages.hpp"

#include "object_writer.hpp"

namespace vl::protocol {

using detail::ObjectWriter;

// Records. Declared static in vl::protocol so that the list and map writers of object_writer.hpp
// find them by argument-dependent lookup.

static void write_value(std::string& out, const SttToken& r) {
  // Construction appends the opening brace and destruction the closing one, so a token is complete
  // before the list writer adds the next comma. A final token "hi" from 0 to 5 with no optional
  // values gives {"text":"hi","start_ms":0,"end_ms":5,"is_final":true}.
  ObjectWriter o(out);
  o.member("text", r.text);
  o.member("start_ms", r.start_ms);
  o.member("end_ms", r.end_ms);
  o.member_or_omit("speaker", r.speaker);
  o.member("is_final", r.is_final);
  o.member_or_omit("segment_id", r.segment_id);
  o.member_or_omit("role", r.role);
  o.member_or_omit("name", r.name);
}

static void write_value(std::string& out, const RosterEntry& r) {
  ObjectWriter o(out);
  o.member("role", r.role);
  // A person without a name keeps the key: {"role":"professor","name":null}.
  o.member_or_null("name", r.name);
}

static void write_value(std::string& out, const Fragment& r) {
  ObjectWriter o(out);
  o.member("text", r.text);
  o.member("anchor_ms", r.anchor_ms);
}

static void write_value(std::string& out, const KeyedFragment& r) {
  ObjectWriter o(out);
  o.member("text", r.text);
  o.member("anchor_ms", r.anchor_ms);
  o.member_or_omit("key", r.key);
}

static void write_value(std::string& out, const CardAlso& r) {
  ObjectWriter o(out);
  o.member("at_ms", r.at_ms);
  o.member("context", r.context);
  o.member("answer", r.answer);
  o.member_or_omit("key", r.key);
}

static void write_value(std::string& out, const WebSource& r) {
  ObjectWriter o(out);
  o.member("url", r.url);
  o.member("title", r.title);
  o.member_or_omit("icon", r.icon);
}

static void write_value(std::string& out, const Suggestion& r) {
  ObjectWriter o(out);
  o.member("text", r.text);
  o.member("anchor_ms", r.anchor_ms);
  o.member_or_omit("key", r.key);
  o.member_or_omit("quote", r.quote);
}

static void write_value(std::string& out, const SlideDeck& r) {
  ObjectWriter o(out);
  o.member("id", r.id);
  o.member("title", r.title);
  // Both kinds of absence meet in this record: module, pages and url become null, while week and
  // lecture vanish. Swapping one call for the other changes what the pages receive.
  o.member_or_null("module", r.module);
  o.member("kind", r.kind);
  o.member_or_null("pages", r.pages);
  o.member("readable", r.readable);
  o.member("source", r.source);
  o.member_or_null("url", r.url);
  o.member_or_omit("week", r.week);
  o.member_or_omit("lecture", r.lecture);
}

static void write_value(std::string& out, const DiscussionPoint& r) {
  ObjectWriter o(out);
  o.member("id", r.id);
  o.member("text", r.text);
  o.member("say", r.say);
  o.member("kind", r.kind);
  o.member("state", r.state);
}

namespace {

// Messages: the members after "type".

void write_fields(ObjectWriter& o, const State& m) {
  o.member("role", m.role);
  o.member("session_id", m.session_id);
  o.member("timeline_offset_ms", m.timeline_offset_ms);
}
void write_fields(ObjectWriter& o, const Tokens& m) { o.member("tokens", m.tokens); }
// The map is written as an object keyed by label, in the map's order. Labels compare as text, so
// "10" comes before "2"; an empty roster gives {}.
void write_fields(ObjectWriter& o, const Roster& m) { o.member("roster", m.roster); }
void write_fields(ObjectWriter& o, const Card& m) {
  o.member("trigger", m.trigger);
  o.member("at_ms", m.at_ms);
  o.member("concept", m.concept_);
  o.member("context", m.context);
  o.member("fragments", m.fragments);
  o.member_or_omit("answer", m.answer);
  o.member_or_omit("key", m.key);
  // The test is on the optional, not on the bool inside it, so a present false is still written as
  // "steps":false.
  o.member_or_omit("steps", m.steps);
  o.member_or_omit("name", m.name);
  // An absent list leaves the key out, whereas a present but empty one is written as "also":[].
  o.member_or_omit("also", m.also);
  o.member_or_omit("lookup", m.lookup);
  o.member_or_omit("source", m.source);
}
void write_fields(ObjectWriter& o, const CardWithdrawn& m) { o.member("at_ms", m.at_ms); }
void write_fields(ObjectWriter& o, const Notes& m) { o.member("outline", m.outline); }
void write_fields(ObjectWriter& o, const Wrap& m) {
  o.member("about", m.about);
  o.member("owe", m.owe);
  o.member("gaps", m.gaps);
}
void write_fields(ObjectWriter& o, const CatchUpResult& m) {
  // window_min is a std::uint8_t, which selects the unsigned integer overload, so 5 is written as
  // a number and not as a character.
  o.member("window_min", m.window_min);
  o.member("from_ms", m.from_ms);
  o.member("to_ms", m.to_ms);
  o.member_or_null("now", m.now);
  o.member("bullets", m.bullets);
  o.member("alerts", m.alerts);
}
void write_fields(ObjectWriter& o, const CatchUpEmpty& m) {
  o.member("window_min", m.window_min);
  o.member("reason", m.reason);
}
void write_fields(ObjectWriter& o, const SuggestResult& m) {
  o.member("from_ms", m.from_ms);
  o.member("to_ms", m.to_ms);
  o.member("questions", m.questions);
}
void write_fields(ObjectWriter& o, const SuggestEmpty& m) { o.member("reason", m.reason); }
void write_fields(ObjectWriter& o, const AssistEmpty& m) { o.member("reason", m.reason); }
void write_fields(ObjectWriter& o, const ClassOver& m) { o.member("stops_at", m.stops_at); }
// The object is just {"type":"kept_going"}. The empty overload is still needed because std::visit
// must compile for every alternative.
void write_fields(ObjectWriter&, const KeptGoing&) {}
void write_fields(ObjectWriter& o, const Answer& m) {
  o.member("at_ms", m.at_ms);
  o.member("state", m.state);
  o.member_or_omit("words", m.words);
}
void write_fields(ObjectWriter& o, const Slides& m) {
  o.member("decks", m.decks);
  o.member("picked_by", m.picked_by);
  o.member_or_omit("switched_from", m.switched_from);
}
void write_fields(ObjectWriter& o, const SlideNow& m) {
  o.member("deck_id", m.deck_id);
  o.member("n", m.n);
  o.member_or_null("title", m.title);
}
void write_fields(ObjectWriter& o, const Mode& m) {
  o.member("mode", m.mode);
  o.member("reason", m.reason);
  o.member("discussion_left_s", m.discussion_left_s);
}
void write_fields(ObjectWriter& o, const Points& m) {
  o.member("topic", m.topic);
  o.member("items", m.items);
  o.member_or_null("nudge", m.nudge);
  o.member("at_ms", m.at_ms);
}
void write_fields(ObjectWriter& o, const Ack& m) { o.member("at_ms", m.at_ms); }
void write_fields(ObjectWriter& o, const Ended& m) { o.member("reason", m.reason); }

}  // namespace

// Text already in `out` stays in front of the message, so a caller that reuses a buffer for
// separate messages has to clear it first.
void serialize_server_message(const ServerMessage& message, std::string& out) {
  // The variant number doubles as the index of the tag: a Card has index 3 and gets "card". The
  // closing brace is appended when `o` is destroyed, so the object is complete only once this
  // function returns.
  ObjectWriter o(out, kServerMessageTags[message.index()]);
  std::visit([&o](const auto& variant) { write_fields(o, variant); }, message);
}

}  // namespace vl::protocol
