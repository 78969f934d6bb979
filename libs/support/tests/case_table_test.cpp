// The lowercasing tables the Windows build uses, against the Linux build's ICU (vl::sys::lowercase
// here): a difference is a character whose name would match or score otherwise on Windows.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "case_map.hpp"
#include "vl/support/system.hpp"

namespace {

void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  } else if (c < 0x10000) {
    out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
  } else {
    out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  }
}

TEST(CaseTable, EveryCodePointLowercasesAsIcuDoes) {
  // One text per plane, every scalar value followed by a space (neither cased nor ignorable, so
  // no code point is another's context); then the texts compared line by line on a difference.
  for (char32_t plane = 0; plane <= 0x10; ++plane) {
    std::string text;
    for (char32_t c = plane << 16; c <= ((plane << 16) | 0xFFFF); ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      append_utf8(c, text);
      text += ' ';
    }
    const std::string want = vl::sys::lowercase(text);
    if (vl::sys::detail::lowercase_by_table(text) == want) continue;
    for (char32_t c = plane << 16; c <= ((plane << 16) | 0xFFFF); ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      std::string one;
      append_utf8(c, one);
      EXPECT_EQ(vl::sys::detail::lowercase_by_table(one), vl::sys::lowercase(one))
          << std::hex << "U+" << static_cast<std::uint32_t>(c);
    }
  }
}

TEST(CaseTable, ContextAndIllFormedTextAsIcu) {
  // Texts drawn from pieces that move the final sigma (cased, ignorable, both, neither) and from
  // ill-formed and cut sequences.
  const std::vector<std::string> pieces = {
      "\xCE\xA3",  // capital sigma
      "A",
      "a",
      " ",
      "1",
      "'",
      ".",
      "\xCD\x85",          // U+0345: cased and case-ignorable
      "\xC2\xAD",          // soft hyphen: case-ignorable
      "\xCA\xB0",          // U+02B0: cased and case-ignorable
      "\xE1\xBE\xBC",      // U+1FBC: titlecase
      "\xC4\xB0",          // U+0130: two code points
      "\xF0\x90\x90\x80",  // U+10400: a capital beyond the first plane
      std::string(1, '\0'),
      "\xFF",
      "\x80",
      "\xC0\x80",
      "\xC2",
      "\xE0\x80",
      "\xE0\xA0",
      "\xED\xA0\x80",
      "\xF0\x8F\xBF\xBF",
      "\xF4\x90\x80\x80",
      "\xF4\x8F",
      "\xF1\x80\x80",
      "\xF5\x80",
  };
  std::mt19937 random(33);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), length(0, 8);
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    for (std::size_t k = length(random); k > 0; --k) text += pieces[pick(random)];
    ASSERT_EQ(vl::sys::detail::lowercase_by_table(text), vl::sys::lowercase(text)) << testing::PrintToString(text);
  }
}

}  // namespace
