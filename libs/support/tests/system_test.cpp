#include "vl/support/system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <vector>
#include <string>

namespace {

TEST(System, RandomSourceFillsEveryByteAndNeverRepeats) {
  // 64 KiB: past what one call of a system's source may hand out.
  std::vector<std::byte> a(1 << 16), b(1 << 16);
  ASSERT_TRUE(vl::sys::random_bytes(a));
  ASSERT_TRUE(vl::sys::random_bytes(b));
  EXPECT_NE(a, b);
  // Each quarter holds some nonzero byte: a short fill would leave its tail zero.
  for (std::size_t q = 0; q < 4; ++q) {
    const auto begin = a.begin() + static_cast<std::ptrdiff_t>(q * a.size() / 4);
    EXPECT_TRUE(std::any_of(begin, begin + static_cast<std::ptrdiff_t>(a.size() / 4),
                            [](std::byte x) { return x != std::byte{0}; }))
        << q;
  }
  EXPECT_TRUE(vl::sys::random_bytes({}));
}

TEST(System, PagesAndStacksAreWholePages) {
  const auto page = vl::sys::page_size();
  EXPECT_GE(page, 4096u);
  EXPECT_TRUE(std::has_single_bit(page)) << page;
  EXPECT_EQ(vl::sys::stack_granularity() % page, 0u);
  EXPECT_GT(vl::sys::min_stack_size(), 0u);
  EXPECT_GT(vl::sys::current_stack_size(), vl::sys::min_stack_size());
}

TEST(System, LowercasesFullyAndAlikeOnEverySystem) {
  using namespace std::string_literals;
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"ÀÉÎ Straße MICRÓFONO", "àéî straße micrófono"},
      {"İ", "i\xCC\x87"},                      // one code point becomes two
      {"\xE2\x84\xAA ẞ 𐐀", "k ß 𐐨"},          // Kelvin sign, capital sharp s, beyond the first plane
      {"ΣΑΣ Σ", "σας σ"},                      // final sigma only after a cased letter
      {"ΑΣ'", "ας'"},                          // ... with case-ignorable ones after it
      {"ΑΣ'Α Α.Σ", "ασ'α α.ς"},                // ... and not before a cased letter
      {"a\xFF", "a" + fffd},
      {"\xE0\xA0 \xED\xA0\x80 \xC0\x80", fffd + " " + fffd + fffd + fffd + " " + fffd + fffd},
      {"A\0B"s, "a\0b"s},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vl::sys::lowercase(c.in), c.out) << c.in;
}

}  // namespace
