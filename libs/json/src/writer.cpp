/*
 * Appends JSON text for strings, unsigned integers and doubles to a string that the caller owns,
 * leaving what it already holds in place. Strings are copied in runs, broken only where a byte
 * needs an escape. Doubles go through shortest_digits(), which splits a value into sign, digits
 * and decimal point, and write_double() then chooses between positional and exponent form.
 * Infinities and NaN are written as null.
 */
#include "vl/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "vl/json/words.hpp"

namespace vl::json {
namespace {

// 0: copied as is; otherwise the character after the backslash ('u' for the \u00xx form).
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> table{};
  // Filled first so that the short forms below replace the general one. Bytes from 0x80 up stay 0,
  // which lets UTF-8 pass unchanged.
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 'u';
  table['"'] = '"';
  table['\\'] = '\\';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  return table;
}();

// Whether any of the eight bytes is below 0x20, '"' or '\\' (exact, no false negatives).
bool needs_escape(std::uint64_t word) {
  using words::has_zero;
  using words::kOnes;
  return (words::has_below(word, 0x20) | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) != 0;
}

void append_escape(std::string& out, char escape, unsigned char byte) {
  out += '\\';
  out += escape;
  if (escape == 'u') {
    constexpr std::string_view hex = "0123456789abcdef";
    out += "00";
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
  }
}

// Up to here a double holds every whole number exactly.
constexpr double kMaxSafeInteger = 9007199254740991.0;  // 2^53 - 1

}  // namespace

void write_string(std::string& out, std::string_view text) {
  out += '"';
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < size) {
    // Skip eight plain bytes at a time; most texts have no escape at all.
    if (i + 8 <= size && !needs_escape(words::load8(data + i))) {
      // `run` stays where it is, so the skipped bytes are copied later in one append.
      i += 8;
      continue;
    }
    const char escape = kEscapes[static_cast<unsigned char>(data[i])];
    if (escape != 0) {
      // Copies the pending run before the escape, then starts the next run after the escaped byte.
      out.append(data + run, i - run);
      run = i + 1;
      append_escape(out, escape, static_cast<unsigned char>(data[i]));
    }
    ++i;
  }
  // The last run, which is the whole text when nothing was escaped.
  out.append(data + run, size - run);
  out += '"';
}

void write_uint(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room.
  std::array<char, 20> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

ShortestDigits shortest_digits(double value) {
  // Scientific form "d.ddde±x" (or "de±x") holds the shortest round-trip digits.
  std::array<char, 32> buffer;
  const auto end =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::abs(value), std::chars_format::scientific).ptr;
  ShortestDigits result;
  // signbit also sees the sign of -0.0, which a comparison with zero would miss.
  result.negative = std::signbit(value);
  const char* p = buffer.data();
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') result.digits[static_cast<std::size_t>(result.count++)] = *p;
  }
  int exponent = 0;
  // from_chars accepts a minus but no plus, so the plus is stepped over.
  if (p != end) std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
  // The point is counted from the start of the digits: 12.5 is written 1.25e+01, which gives the
  // digits 125 and the point 2.
  result.point = exponent + 1;
  return result;
}

void write_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    write_null(out);
    return;
  }
  // Both zeros are written as 0, so the sign of -0.0 is dropped.
  if (value == 0.0) {
    out += '0';
    return;
  }
  // Positive whole numbers in this range get no fraction. Negative ones go on to the layout below,
  // so 2.0 gives 2 but -2.0 gives -2.0.
  if (value > 0.0 && value <= kMaxSafeInteger && value == std::floor(value)) {
    write_uint(out, static_cast<std::uint64_t>(value));
    return;
  }
  const ShortestDigits d = shortest_digits(value);
  const std::string_view digits = d.view();
  const int n = d.count;
  const int p = d.point;
  if (d.negative) out += '-';
  // The digits end before the point: -1500 has the digits 15 and the point 4, so two zeros are
  // added.
  if (p >= n && p <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(p - n), '0');
    out += ".0";
  } else if (p >= 1 && p <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(p));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(p));
  } else if (p >= -4 && p <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-p), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    if (p - 1 < 0) {
      out += '-';
      // write_uint() takes no negative number, so the sign is written apart and the exponent
      // turned positive.
      write_uint(out, static_cast<std::uint64_t>(1 - p));
    } else {
      write_uint(out, static_cast<std::uint64_t>(p - 1));
    }
  }
}

}  // namespace vl::json
