#include "case_map.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace vl::sys::detail {
namespace {

struct LowerMapping {
  char32_t from;
  char32_t to;
  char32_t then;  // the second code point of a full mapping, or 0
};

struct CodeRange {
  char32_t first;
  char32_t last;
};

#include "case_table.inc"

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;

template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t c) {
  const auto* it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                    [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != std::begin(ranges) && c <= std::prev(it)->last;
}

// One code point from `in` at `i`; an ill-formed sequence gives U+FFFD for its longest start that
// could still have become a character (one replacement per maximal subpart, as ICU and browsers do).
char32_t decode(std::string_view in, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  const unsigned char lead = byte(i++);
  if (lead < 0x80) return lead;
  int more;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  char32_t c;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2, c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3, c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return kReplacement;
  }
  for (int k = 0; k < more; ++k, low = 0x80, high = 0xBF) {
    if (i == in.size() || byte(i) < low || byte(i) > high) return kReplacement;
    c = (c << 6) | (byte(i++) & 0x3F);
  }
  return c;
}

void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Whether a cased letter comes next in direction `step` from `at`, past case-ignorable ones (a
// character that is both counts as ignorable).
bool cased_letter_beside(const std::vector<char32_t>& text, std::size_t at, int step) {
  for (std::ptrdiff_t k = static_cast<std::ptrdiff_t>(at) + step; k >= 0 && k < std::ssize(text); k += step) {
    const char32_t c = text[static_cast<std::size_t>(k)];
    if (in_ranges(kCaseIgnorable, c)) continue;
    return in_ranges(kCased, c);
  }
  return false;
}

}  // namespace

std::string lowercase_by_table(std::string_view utf8) {
  std::vector<char32_t> text;
  text.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) text.push_back(decode(utf8, i));

  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      continue;
    }
    if (c == kCapitalSigma && cased_letter_beside(text, i, -1) && !cased_letter_beside(text, i, +1)) {
      encode(kFinalSigma, out);
      continue;
    }
    const auto* it = std::lower_bound(std::begin(kLower), std::end(kLower), c,
                                      [](const LowerMapping& m, char32_t v) { return m.from < v; });
    if (it == std::end(kLower) || it->from != c) {
      encode(c, out);
      continue;
    }
    encode(it->to, out);
    if (it->then != 0) encode(it->then, out);
  }
  return out;
}

}  // namespace vl::sys::detail
