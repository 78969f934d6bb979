#pragma once
// The conversion toolkit: kept values (value.hpp) to typed fields, with the fixed error texts that
// callers show as they stand ("invalid type: map, expected a string", "missing field `text`", ...).
// Conversion errors carry no position: they arise after the text has been read.
//
// A type T is readable when Convert<T> has `static Status read(Value, T&)`. This header provides
// text, boolean, u8, u32, u64, f64, std::optional, std::vector and std::map from label; records are
// described by a table of fields (read_record) and enumerations by their names (read_enum).
// Every conversion is pure and may run on any thread.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vl/json/value.hpp"

namespace vl::json {

using Status = std::expected<void, std::string>;

// ---- Describing values and composing error texts ----

// The words that name a value in an error text: "integer `5`", "floating point `2.0`",
// "boolean `true`", "null", "string \"a\\n\"", "sequence", "map".
std::string describe(Value value);
std::string describe_number(double value);           // "floating point `1e16`"
std::string describe_string(std::string_view text);  // "string \"...\"", escaped for display

// "`a` or `b`" for two names, "one of `a`, `b`, `c`" for more, "`a`" for one.
std::string one_of(std::span<const std::string_view> names);

std::string invalid_type(Value value, std::string_view expected);
std::string invalid_type(std::string_view description, std::string_view expected);
std::string invalid_value(std::string_view description, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// The received string is shown as it is, neither quoted nor escaped.
std::string unknown_variant(std::string_view received, std::span<const std::string_view> names);

// ---- Plain conversions ----

Status read_text(Value value, std::string& out);
Status read_bool(Value value, bool& out);
Status read_u8(Value value, std::uint8_t& out);
Status read_u32(Value value, std::uint32_t& out);
Status read_u64(Value value, std::uint64_t& out);
Status read_f64(Value value, double& out);
// Milliseconds: any unsigned integer as it is; a number rounded half away from zero, kept when the
// result lies from 0 to 2^53 - 1; refused otherwise, and so is every negative integer.
Status read_millis(Value value, std::uint64_t& out);

template <class T>
struct Convert;

template <>
struct Convert<std::string> {
  static Status read(Value v, std::string& out) { return read_text(v, out); }
};
template <>
struct Convert<bool> {
  static Status read(Value v, bool& out) { return read_bool(v, out); }
};
template <>
struct Convert<std::uint8_t> {
  static Status read(Value v, std::uint8_t& out) { return read_u8(v, out); }
};
template <>
struct Convert<std::uint32_t> {
  static Status read(Value v, std::uint32_t& out) { return read_u32(v, out); }
};
template <>
struct Convert<std::uint64_t> {
  static Status read(Value v, std::uint64_t& out) { return read_u64(v, out); }
};
template <>
struct Convert<double> {
  static Status read(Value v, double& out) { return read_f64(v, out); }
};

// A list: an array whose elements convert in order; the first failing element ends it.
template <class T, class Read>
Status read_list(Value v, std::vector<T>& out, Read read_element) {
  if (v.kind() != Kind::array) return std::unexpected(invalid_type(v, "a sequence"));
  out.clear();
  out.reserve(v.size());
  for (Value element : v.elements()) {
    if (auto ok = read_element(element, out.emplace_back()); !ok) return ok;
  }
  return {};
}

template <class T>
struct Convert<std::vector<T>> {
  static Status read(Value v, std::vector<T>& out) { return read_list(v, out, &Convert<T>::read); }
};

// A map from label: an object whose member values convert in text order; a later equal label
// replaces the earlier entry. std::map keeps the labels in unsigned byte order.
template <class T>
struct Convert<std::map<std::string, T>> {
  static Status read(Value v, std::map<std::string, T>& out) {
    if (v.kind() != Kind::object) return std::unexpected(invalid_type(v, "a map"));
    out.clear();
    for (auto [key, value] : v.members()) {
      T entry{};
      if (auto ok = Convert<T>::read(value, entry); !ok) return ok;
      // Labels usually come in order: appending past the last one costs a single comparison.
      if (out.empty() || std::string_view(out.rbegin()->first) < key) {
        out.emplace_hint(out.end(), key, std::move(entry));
      } else {
        out.insert_or_assign(std::string(key), std::move(entry));
      }
    }
    return {};
  }
};

// ---- Enumerations ----

// What the one-member object form of a value may hold besides the name: null or an empty object
// (protocol messages), or null only (command arguments).
enum class UnitForm : std::uint8_t { null_or_empty_object, null_only };

// A value of the set `names`, given as one of its strings or as an object with that string as
// its only key. The result is the position of the name in `names`.
std::expected<std::size_t, std::string> read_enum_index(Value value, std::span<const std::string_view> names,
                                                        UnitForm form);

template <class E>
requires std::is_enum_v<E> Status read_enum(Value value, E& out, std::span<const std::string_view> names,
                                            UnitForm form) {
  auto index = read_enum_index(value, names, form);
  if (!index) return std::unexpected(std::move(index.error()));
  out = static_cast<E>(*index);
  return {};
}

// ---- Records ----

// required: the key must be there and null is refused like any wrong type; nullable: the key must
// be there, null gives none; optional: absent and null both give none.
enum class Presence : std::uint8_t { required, nullable, optional };

template <class T>
struct Field {
  std::string_view key;
  Presence presence;
  Status (*read)(Value, T&);  // never called with null unless the field is required
};

namespace detail {

template <class M>
struct MemberTraits;
template <class C, class F>
struct MemberTraits<F C::*> {
  using Class = C;
  using Type = F;
};

template <class F>
struct Optional {
  static constexpr bool value = false;
  using Inner = F;
};
template <class F>
struct Optional<std::optional<F>> {
  static constexpr bool value = true;
  using Inner = F;
};

// Reads into a member; an optional member gets its inner value read in place.
template <auto Member, auto Read>
Status read_member(Value v, typename MemberTraits<decltype(Member)>::Class& record) {
  using F = typename MemberTraits<decltype(Member)>::Type;
  if constexpr (Optional<F>::value) {
    return Read(v, (record.*Member).emplace());
  } else {
    return Read(v, record.*Member);
  }
}

template <class F>
constexpr auto default_read = &Convert<typename Optional<F>::Inner>::read;

std::string length_text(std::string_view name, std::size_t fields);
std::string sequence_length_text(std::size_t fields);

}  // namespace detail

// The field of member `Member`, read by `Read` (by default the Convert of the member's type, or of
// the type inside std::optional). Optional and nullable fields must be std::optional members.
template <auto Member, auto Read = detail::default_read<typename detail::MemberTraits<decltype(Member)>::Type>>
constexpr Field<typename detail::MemberTraits<decltype(Member)>::Class> field(std::string_view key, Presence presence) {
  return {key, presence, &detail::read_member<Member, Read>};
}

// A record from an object (members in text order, keys matched byte for byte, unknown keys skipped,
// a repeated known key refused) or from an array of its fields in declaration order. `name` is the
// record's name in texts ("struct Fragment" gives "invalid type: null, expected struct Fragment"
// and "invalid length 0, expected struct Fragment with 2 elements").
template <class T, std::size_t N>
Status read_record(Value v, T& out, std::string_view name, const std::array<Field<T>, N>& fields) {
  static_assert(N <= 64);
  if (v.kind() == Kind::object) {
    std::bitset<N> seen;
    for (auto [key, value] : v.members()) {
      std::size_t i = 0;
      while (i < N && fields[i].key != key) ++i;
      if (i == N) continue;
      if (seen[i]) return std::unexpected(duplicate_field(key));
      seen[i] = true;
      if (value.is_null() && fields[i].presence != Presence::required) continue;
      if (auto ok = fields[i].read(value, out); !ok) return ok;
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && fields[i].presence != Presence::optional) {
        return std::unexpected(missing_field(fields[i].key));
      }
    }
    return {};
  }
  if (v.kind() == Kind::array) {
    const std::size_t length = v.size();
    auto element = v.elements().begin();
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= length) {
        if (fields[i].presence != Presence::optional) {
          return std::unexpected(invalid_length(i, detail::length_text(name, N)));
        }
        continue;
      }
      const Value value = *element++;
      if (value.is_null() && fields[i].presence != Presence::required) continue;
      if (auto ok = fields[i].read(value, out); !ok) return ok;
    }
    if (length > N) return std::unexpected(invalid_length(length, detail::sequence_length_text(N)));
    return {};
  }
  return std::unexpected(invalid_type(v, name));
}

}  // namespace vl::json
