#pragma once
// Compact JSON writing primitives. Each appends to one caller-owned std::string; nothing is built in
// between, and nothing here can fail.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vl::json {

// `text` as a JSON string, quotes included. Only what JSON requires is escaped: `"` and `\`,
// U+0008/09/0A/0C/0D as \b \t \n \f \r, every other byte below 0x20 as \u00xx in lower-case hex.
// Everything else (the slash, 0x7F and all bytes from 0x80 up) is copied unchanged.
void write_string(std::string& out, std::string_view text);

// Decimal digits, no sign or leading zero.
void write_uint(std::string& out, std::uint64_t value);

inline void write_bool(std::string& out, bool value) { out += value ? "true" : "false"; }
inline void write_null(std::string& out) { out += "null"; }

// A double for a JavaScript reader: a whole number from 0 to 2^53 - 1 as integer digits (-0 as 0),
// a non-finite value as null, anything else as the shortest digits that read back to the same double,
// positional when the decimal exponent allows (12.5, 0.00001, 9007199254740992.0), else scientific
// without "+" or padding (1e16, 1.5e-7).
void write_double(std::string& out, double value);

// The shortest decimal digits that read back as |value| (value finite and non-zero):
// |value| = 0.d1d2...dn * 10^point. Shared by every layout of a double.
struct ShortestDigits {
  std::array<char, 17> digits{};
  int count = 0;
  int point = 0;
  bool negative = false;

  std::string_view view() const { return {digits.data(), static_cast<std::size_t>(count)}; }
};
ShortestDigits shortest_digits(double value);

}  // namespace vl::json
