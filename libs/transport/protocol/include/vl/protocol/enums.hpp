/*
 * Pairs each protocol enumeration with a table of strings so that generic code can go from value
 * to text and back. A specialization of EnumNames supplies the table, enum_names fetches it by
 * type, ProtocolEnum admits the enumerations that have one, and to_string indexes it. The pairing
 * is purely by position, so an enumerator and its string have to be added, moved or removed
 * together.
 */
#pragma once
// The closed value sets of the live session protocol. Each value's number (its position in the
// set's name table) is its identity inside the program; the JSON form is always the name.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vl::protocol {

enum class SessionRole : std::uint8_t { source, listener };
enum class Role : std::uint8_t { professor, student, video, unknown };
enum class CardTrigger : std::uint8_t { name, question, assist };
enum class LookupState : std::uint8_t { searching, not_found, thinking };
enum class EndReason : std::uint8_t { stopped, scheduled_end, silence, hard_cap, error };
enum class AssistEmptyReason : std::uint8_t { nothing_heard, no_card, limit, week_limit };
// Shares the names nothing_heard and week_limit with AssistEmptyReason, but not the numbers:
// week_limit is 2 here and 3 there. Convert between the two by name, not by a cast.
enum class EmptyReason : std::uint8_t { nothing_heard, no_answer, week_limit };
// `class` is a keyword, hence the trailing underscore; the JSON string is "class".
enum class ModeReason : std::uint8_t { class_, student, hours_used };
enum class SessionMode : std::uint8_t { lecture, discussion };
enum class AnswerState : std::uint8_t { listening, right, other, done };
enum class PickedBy : std::uint8_t { guess, heard, student };
enum class DeckSource : std::uint8_t { canvas, blackboard, own };
enum class DeckKind : std::uint8_t { slides, pdf, document, page };
enum class PointState : std::uint8_t { open, said, mine };
enum class PointKind : std::uint8_t { fact, why, link, question };

// enum_names<E>[n] is the JSON string of value n of E. Generic readers and writers use this table;
// nothing else maps between values and strings.
template <class E>
struct EnumNames;

// A reference to the static array, so using it copies nothing. The primary EnumNames is only
// declared, so naming an enumeration without a specialization stops the build.
template <class E>
inline constexpr const auto& enum_names = EnumNames<E>::names;

// For an enumeration without a table the requires expression is simply false, not an error.
// Templates constrained on this concept, such as write_value and Convert, then drop out of
// overload or specialization choice.
template <class E>
concept ProtocolEnum = std::is_enum_v<E> && requires { EnumNames<E>::names; };

// The returned view points at a string literal, so it stays valid for the whole run and may be
// kept.
template <ProtocolEnum E>
constexpr std::string_view to_string(E value) {
  // There is no range check, so the value has to be a declared enumerator. CardTrigger::assist has
  // the number 2 and yields names[2], "assist".
  return enum_names<E>[static_cast<std::size_t>(std::to_underlying(value))];
}

template <>
struct EnumNames<SessionRole> {
  // The array size is written by hand. A string too many does not compile, but one too few leaves
  // an empty view in the last place, so the size follows the enumerator list.
  static constexpr std::array<std::string_view, 2> names{"source", "listener"};
};
template <>
struct EnumNames<Role> {
  static constexpr std::array<std::string_view, 4> names{"professor", "student", "video", "unknown"};
};
template <>
struct EnumNames<CardTrigger> {
  static constexpr std::array<std::string_view, 3> names{"name", "question", "assist"};
};
template <>
struct EnumNames<LookupState> {
  static constexpr std::array<std::string_view, 3> names{"searching", "not_found", "thinking"};
};
template <>
struct EnumNames<EndReason> {
  static constexpr std::array<std::string_view, 5> names{"stopped", "scheduled_end", "silence", "hard_cap", "error"};
};
template <>
struct EnumNames<AssistEmptyReason> {
  static constexpr std::array<std::string_view, 4> names{"nothing_heard", "no_card", "limit", "week_limit"};
};
template <>
struct EnumNames<EmptyReason> {
  static constexpr std::array<std::string_view, 3> names{"nothing_heard", "no_answer", "week_limit"};
};
template <>
struct EnumNames<ModeReason> {
  static constexpr std::array<std::string_view, 3> names{"class", "student", "hours_used"};
};
template <>
struct EnumNames<SessionMode> {
  static constexpr std::array<std::string_view, 2> names{"lecture", "discussion"};
};
template <>
struct EnumNames<AnswerState> {
  static constexpr std::array<std::string_view, 4> names{"listening", "right", "other", "done"};
};
template <>
struct EnumNames<PickedBy> {
  static constexpr std::array<std::string_view, 3> names{"guess", "heard", "student"};
};
template <>
struct EnumNames<DeckSource> {
  static constexpr std::array<std::string_view, 3> names{"canvas", "blackboard", "own"};
};
template <>
struct EnumNames<DeckKind> {
  static constexpr std::array<std::string_view, 4> names{"slides", "pdf", "document", "page"};
};
template <>
struct EnumNames<PointState> {
  static constexpr std::array<std::string_view, 3> names{"open", "said", "mine"};
};
template <>
struct EnumNames<PointKind> {
  static constexpr std::array<std::string_view, 4> names{"fact", "why", "link", "question"};
};

}  // namespace vl::protocol
