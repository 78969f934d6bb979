/*
 * Converts kept JSON values into C++ scalars and enum positions, and words the error when a value
 * does not fit. A reader checks the value's kind first, stores through its out parameter only on
 * success, and otherwise returns a text built by the describing and composing helpers. These texts
 * carry no line or column, since a Value does not hold its place in the text. Nothing here keeps
 * state between calls.
 */
#include "vl/json/convert.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "unicode_table.hpp"
#include "vl/json/writer.hpp"
#include "vl/support/rounding.hpp"

namespace vl::json {
namespace {

constexpr std::string_view kMillis = "a number of ms, not negative";

// Digits come out lowest first, so they are buffered and then copied backwards: 0x1b yields 'b',
// '1' and appends "1b". The do-while makes zero print as "0", and eight places hold any 32-bit
// code.
void append_hex(std::string& out, char32_t code) {
  constexpr char kDigits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kDigits[code & 0xF];
    code >>= 4;
  } while (code != 0);
  while (n > 0) out += buf[--n];
}

// The code point starting at text[i] and its length; the reader only keeps valid UTF-8, an
// invalid byte still gives U+FFFD so that a description never fails.
char32_t decode(std::string_view text, std::size_t i, std::size_t& length) {
  // Set before any check, so each early return consumes exactly one byte and the caller resumes at
  // the next.
  length = 1;
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return lead;
  // Number of continuation bytes the lead announces. A stray continuation byte (0x80 to 0xBF)
  // gives 0 and is refused below, as is a sequence cut off by the end of the text.
  const std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (extra == 0 || text.size() - i <= extra) return U'\uFFFD';
  // Keeps the payload bits of the lead: 5, 4 or 3 of them for 1, 2 or 3 continuation bytes. For E2
  // 82 AC the code grows 0x2, 0x82, 0x20AC.
  char32_t code = lead & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return U'\uFFFD';
    code = (code << 6) | (c & 0x3F);
  }
  length = extra + 1;
  return code;
}

std::string integer_text(std::string_view digits) {
  std::string out("integer `");
  out += digits;
  out += '`';
  return out;
}

// The kind must be uint or sint; any other kind would be read through as_sint, which is not valid
// for it.
std::string describe_integer(Value v) {
  return integer_text(v.kind() == Kind::uint ? std::to_string(v.as_uint()) : std::to_string(v.as_sint()));
}

std::string compose(std::string_view head, std::string_view a, std::string_view middle, std::string_view b) {
  std::string out;
  out.reserve(head.size() + a.size() + middle.size() + b.size());
  out += head;
  out += a;
  out += middle;
  out += b;
  return out;
}

}  // namespace

std::string describe_number(double value) {
  std::string out("floating point `");
  // Zero, NaN and the infinities must be handled first, because shortest_digits accepts only
  // finite, non-zero values. -0 also compares equal to 0, hence the sign bit test.
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
  } else if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
  } else {
    const ShortestDigits d = shortest_digits(value);
    const std::string_view digits = d.view();
    const int k = d.point;  // 10^(k-1) <= |value| < 10^k
    if (d.negative) out += '-';
    // Positional layout for k from -4 to 16. 0.00001 has digit 1 and k = -4, giving "0." + "0000"
    // + "1"; 1e16 has k = 17 and goes to the scientific branch.
    if (k > -5 && k <= 16) {
      if (k <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-k), '0');
        out += digits;
      } else if (k >= d.count) {
        out += digits;
        out.append(static_cast<std::size_t>(k - d.count), '0');
        out += ".0";
      } else {
        // The point falls inside the digits: 12.5 has digits 125 and k = 2.
        out += digits.substr(0, static_cast<std::size_t>(k));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(k));
      }
    } else {
      out += digits.front();
      if (d.count > 1) {
        out += '.';
        out += digits.substr(1);
      }
      out += 'e';
      // The digits stand for 0.d1d2..., so moving the point behind d1 lowers the exponent by one:
      // 1.5e-7 has k = -6.
      out += std::to_string(k - 1);
    }
  }
  out += '`';
  return out;
}

std::string describe_string(std::string_view text) {
  std::string out("string \"");
  out.reserve(out.size() + text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    const char32_t code = decode(text, i, length);
    switch (code) {
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        // Length 1 means decode refused the byte. A genuine U+FFFD in the text takes three bytes
        // and is treated like any other character.
        if (code == U'\uFFFD' && length == 1) {
          out += "\\u{fffd}";
        } else if (detail::escaped_in_description(code)) {
          out += "\\u{";
          append_hex(out, code);
          out += '}';
        } else {
          out += text.substr(i, length);
        }
    }
    i += length;
  }
  out += '"';
  return out;
}

std::string describe(Value value) {
  switch (value.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::uint:
    case Kind::sint: return describe_integer(value);
    case Kind::number: return describe_number(value.as_number());
    case Kind::string: return describe_string(value.as_string());
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  // Reached only if the kind is none of the enumerators.
  return "value";
}

// No names give an empty text, one gives `a`, two give `a` or `b`, and three give one of `a`, `b`,
// `c`.
std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 2) {
    return compose("`", names[0], "` or `", names[1]).append("`");
  }
  if (names.size() > 2) out += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string invalid_type(std::string_view description, std::string_view expected) {
  return compose("invalid type: ", description, ", expected ", expected);
}
std::string invalid_type(Value value, std::string_view expected) { return invalid_type(describe(value), expected); }
std::string invalid_value(std::string_view description, std::string_view expected) {
  return compose("invalid value: ", description, ", expected ", expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
  return compose("invalid length ", std::to_string(length), ", expected ", expected);
}
std::string missing_field(std::string_view key) { return compose("missing field `", key, "`", ""); }
std::string duplicate_field(std::string_view key) { return compose("duplicate field `", key, "`", ""); }
std::string unknown_variant(std::string_view received, std::span<const std::string_view> names) {
  return compose("unknown variant `", received, "`, expected ", one_of(names));
}

Status read_text(Value value, std::string& out) {
  if (value.kind() != Kind::string) return std::unexpected(invalid_type(value, "a string"));
  out.assign(value.as_string());
  return {};
}

Status read_bool(Value value, bool& out) {
  if (value.kind() != Kind::boolean) return std::unexpected(invalid_type(value, "a boolean"));
  out = value.as_bool();
  return {};
}

namespace {

// Integers of the wrong sign or size are an invalid value, everything else an invalid type: 300
// for a u8 reads "invalid value: integer `300`, expected u8". 5.0 is kept as a number, so it is
// refused as a type even though it is whole.
template <class T>
Status read_unsigned(Value value, T& out, std::string_view expected) {
  if (value.kind() == Kind::uint) {
    const std::uint64_t n = value.as_uint();
    if (n <= std::numeric_limits<T>::max()) {
      out = static_cast<T>(n);
      return {};
    }
    return std::unexpected(invalid_value(describe_integer(value), expected));
  }
  if (value.kind() == Kind::sint) return std::unexpected(invalid_value(describe_integer(value), expected));
  return std::unexpected(invalid_type(value, expected));
}

}  // namespace

Status read_u8(Value value, std::uint8_t& out) { return read_unsigned(value, out, "u8"); }
Status read_u32(Value value, std::uint32_t& out) { return read_unsigned(value, out, "u32"); }
Status read_u64(Value value, std::uint64_t& out) { return read_unsigned(value, out, "u64"); }

// Integers beyond 2^53 can lose their low digits here: 9007199254740993 becomes 9007199254740992.
Status read_f64(Value value, double& out) {
  switch (value.kind()) {
    case Kind::uint: out = static_cast<double>(value.as_uint()); return {};
    case Kind::sint: out = static_cast<double>(value.as_sint()); return {};
    case Kind::number: out = value.as_number(); return {};
    default: return std::unexpected(invalid_type(value, "f64"));
  }
}

Status read_millis(Value value, std::uint64_t& out) {
  switch (value.kind()) {
    // An integer is taken at its full 64-bit range; the 2^53 - 1 limit applies only to doubles.
    case Kind::uint: out = value.as_uint(); return {};
    case Kind::sint: return std::unexpected(invalid_value(describe_integer(value), kMillis));
    case Kind::number: {
      constexpr double kMax = 9007199254740991.0;  // 2^53 - 1
      const double rounded = round_half_away(value.as_number());
      // The test looks at the rounded value, so -0 passes and becomes 0. NaN fails both
      // comparisons, and integers of 2^64 or more arrive as doubles and fail the upper limit. The
      // cast is therefore always in range.
      if (rounded >= 0 && rounded <= kMax) {
        out = static_cast<std::uint64_t>(rounded);
        return {};
      }
      // Quotes the value as it was read, not the rounded one.
      return std::unexpected(invalid_value(describe_number(value.as_number()), kMillis));
    }
    default: return std::unexpected(invalid_type(value, kMillis));
  }
}

// Accepts a variant as a plain string or as an object whose single key is the name. The result is
// the position in `names`, the first one if a name is repeated.
std::expected<std::size_t, std::string> read_enum_index(Value value, std::span<const std::string_view> names,
                                                        UnitForm form) {
  const auto find = [&](std::string_view name) -> std::expected<std::size_t, std::string> {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return std::unexpected(unknown_variant(name, names));
    return static_cast<std::size_t>(it - names.begin());
  };
  if (value.kind() == Kind::string) return find(value.as_string());
  if (value.kind() == Kind::object) {
    // Repeated keys count as separate members, so the same key twice is refused too. Exactly one
    // member also makes it valid to dereference begin() below.
    if (value.size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
    const auto [key, unit] = *value.members().begin();
    auto index = find(key);
    // The name is checked before its content, so an unknown variant is reported even when the
    // content is wrong as well.
    if (!index) return index;
    const bool empty_object = unit.kind() == Kind::object && unit.size() == 0;
    // null is accepted in either form, {} only when `form` allows it.
    if (unit.is_null() || (empty_object && form == UnitForm::null_or_empty_object)) return index;
    return std::unexpected(invalid_type(unit, "unit"));
  }
  return std::unexpected(invalid_type(value, "string or map"));
}

namespace detail {

// Only a count of 1 takes the singular, so 0 gives "0 elements".
std::string length_text(std::string_view name, std::size_t fields) {
  std::string out(name);
  out += " with ";
  out += std::to_string(fields);
  out += fields == 1 ? " element" : " elements";
  return out;
}

std::string sequence_length_text(std::size_t fields) {
  return std::to_string(fields) + (fields == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace detail

}  // namespace vl::json
