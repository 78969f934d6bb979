#pragma once
// The model of every message the session service sends. Plain values that own their texts and
// lists. Declaration order is part of the protocol: it fixes the variant numbers (ServerMessage's
// index()), the array form of each record and message, and the member order the writers use.
//
// Presence: std::optional marks both optional and required-but-nullable fields; which of the two
// a field is lives with the reader and the writer, which are the only code that needs to know.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vl/protocol/enums.hpp"

namespace vl::protocol {

// Milliseconds on the session's timeline.
using Millis = std::uint64_t;

// ---- Records carried inside server messages ----

struct SttToken {
  std::string text;
  Millis start_ms = 0;
  Millis end_ms = 0;
  std::optional<std::string> speaker;
  bool is_final = false;
  std::optional<std::string> segment_id;
  std::optional<Role> role;
  std::optional<std::string> name;
  friend bool operator==(const SttToken&, const SttToken&) = default;
};

struct RosterEntry {
  Role role = Role::professor;
  std::optional<std::string> name;  // required, nullable
  friend bool operator==(const RosterEntry&, const RosterEntry&) = default;
};

struct Fragment {
  std::string text;
  Millis anchor_ms = 0;
  friend bool operator==(const Fragment&, const Fragment&) = default;
};

struct KeyedFragment {
  std::string text;
  Millis anchor_ms = 0;
  std::optional<std::string> key;
  friend bool operator==(const KeyedFragment&, const KeyedFragment&) = default;
};

struct CardAlso {
  Millis at_ms = 0;
  std::string context;
  std::string answer;
  std::optional<std::string> key;
  friend bool operator==(const CardAlso&, const CardAlso&) = default;
};

struct WebSource {
  std::string url;
  std::string title;
  std::optional<std::string> icon;
  friend bool operator==(const WebSource&, const WebSource&) = default;
};

struct Suggestion {
  std::string text;
  Millis anchor_ms = 0;
  std::optional<std::string> key;
  std::optional<std::string> quote;
  friend bool operator==(const Suggestion&, const Suggestion&) = default;
};

struct SlideDeck {
  std::string id;
  std::string title;
  std::optional<std::string> module;  // required, nullable
  DeckKind kind = DeckKind::slides;
  std::optional<std::uint32_t> pages;  // required, nullable
  bool readable = false;
  DeckSource source = DeckSource::canvas;
  std::optional<std::string> url;  // required, nullable
  std::optional<std::uint32_t> week;
  std::optional<std::uint32_t> lecture;
  friend bool operator==(const SlideDeck&, const SlideDeck&) = default;
};

struct DiscussionPoint {
  std::string id;
  std::string text;
  std::string say;
  PointKind kind = PointKind::fact;
  PointState state = PointState::open;
  friend bool operator==(const DiscussionPoint&, const DiscussionPoint&) = default;
};

// Labels ordered by unsigned byte order (std::string's comparison), which is the order the pages
// receive them in.
using RosterMap = std::map<std::string, RosterEntry>;

// ---- The server messages, in variant-number order ----

struct State {
  SessionRole role = SessionRole::source;
  std::string session_id;
  Millis timeline_offset_ms = 0;
  friend bool operator==(const State&, const State&) = default;
};

struct Tokens {
  std::vector<SttToken> tokens;
  friend bool operator==(const Tokens&, const Tokens&) = default;
};

struct Roster {
  RosterMap roster;
  friend bool operator==(const Roster&, const Roster&) = default;
};

struct Card {
  CardTrigger trigger = CardTrigger::name;
  Millis at_ms = 0;
  std::string concept_;  // key "concept" (a keyword in C++)
  std::string context;
  std::vector<KeyedFragment> fragments;
  std::optional<std::string> answer;
  std::optional<std::string> key;
  std::optional<bool> steps;
  std::optional<std::string> name;
  std::optional<std::vector<CardAlso>> also;
  std::optional<LookupState> lookup;
  std::optional<WebSource> source;
  friend bool operator==(const Card&, const Card&) = default;
};

struct CardWithdrawn {
  Millis at_ms = 0;
  friend bool operator==(const CardWithdrawn&, const CardWithdrawn&) = default;
};

struct Notes {
  std::string outline;
  friend bool operator==(const Notes&, const Notes&) = default;
};

struct Wrap {
  std::string about;
  std::vector<Fragment> owe;
  std::vector<std::string> gaps;
  friend bool operator==(const Wrap&, const Wrap&) = default;
};

struct CatchUpResult {
  std::uint8_t window_min = 0;
  Millis from_ms = 0;
  Millis to_ms = 0;
  std::optional<KeyedFragment> now;  // required, nullable
  std::vector<KeyedFragment> bullets;
  std::vector<Fragment> alerts;
  friend bool operator==(const CatchUpResult&, const CatchUpResult&) = default;
};

struct CatchUpEmpty {
  std::uint8_t window_min = 0;
  EmptyReason reason = EmptyReason::nothing_heard;
  friend bool operator==(const CatchUpEmpty&, const CatchUpEmpty&) = default;
};

struct SuggestResult {
  Millis from_ms = 0;
  Millis to_ms = 0;
  std::vector<Suggestion> questions;
  friend bool operator==(const SuggestResult&, const SuggestResult&) = default;
};

struct SuggestEmpty {
  EmptyReason reason = EmptyReason::nothing_heard;
  friend bool operator==(const SuggestEmpty&, const SuggestEmpty&) = default;
};

struct AssistEmpty {
  AssistEmptyReason reason = AssistEmptyReason::nothing_heard;
  friend bool operator==(const AssistEmpty&, const AssistEmpty&) = default;
};

struct ClassOver {
  Millis stops_at = 0;
  friend bool operator==(const ClassOver&, const ClassOver&) = default;
};

struct KeptGoing {
  friend bool operator==(const KeptGoing&, const KeptGoing&) = default;
};

struct Answer {
  Millis at_ms = 0;
  AnswerState state = AnswerState::listening;
  std::optional<std::string> words;
  friend bool operator==(const Answer&, const Answer&) = default;
};

struct Slides {
  std::vector<SlideDeck> decks;
  PickedBy picked_by = PickedBy::guess;
  std::optional<std::vector<std::string>> switched_from;
  friend bool operator==(const Slides&, const Slides&) = default;
};

struct SlideNow {
  std::string deck_id;
  std::uint32_t n = 0;
  std::optional<std::string> title;  // required, nullable
  friend bool operator==(const SlideNow&, const SlideNow&) = default;
};

struct Mode {
  SessionMode mode = SessionMode::lecture;
  ModeReason reason = ModeReason::class_;
  double discussion_left_s = 0.0;
  friend bool operator==(const Mode&, const Mode&) = default;
};

struct Points {
  std::string topic;
  std::vector<DiscussionPoint> items;
  std::optional<std::string> nudge;  // required, nullable
  Millis at_ms = 0;
  friend bool operator==(const Points&, const Points&) = default;
};

struct Ack {
  Millis at_ms = 0;
  friend bool operator==(const Ack&, const Ack&) = default;
};

struct Ended {
  EndReason reason = EndReason::stopped;
  friend bool operator==(const Ended&, const Ended&) = default;
};

// index() is the variant number.
using ServerMessage =
    std::variant<State, Tokens, Roster, Card, CardWithdrawn, Notes, Wrap, CatchUpResult, CatchUpEmpty, SuggestResult,
                 SuggestEmpty, AssistEmpty, ClassOver, KeptGoing, Answer, Slides, SlideNow, Mode, Points, Ack, Ended>;

// The "type" tag of each variant, by variant number.
inline constexpr std::array<std::string_view, 21> kServerMessageTags{
    "state",          "tokens",         "roster",        "card",
    "card_withdrawn", "notes",          "wrap",          "catch_up_result",
    "catch_up_empty", "suggest_result", "suggest_empty", "assist_empty",
    "class_over",     "kept_going",     "answer",        "slides",
    "slide_now",      "mode",           "points",        "ack",
    "ended"};
static_assert(kServerMessageTags.size() == std::variant_size_v<ServerMessage>);

// The tag of a message.
inline std::string_view server_message_tag_of(const ServerMessage& message) {
  return kServerMessageTags[message.index()];
}

}  // namespace vl::protocol
