/*
 * Checks the functions that build Ogg pages and the two Opus header packets, each against an
 * independent source. The checksum is compared with a bit-by-bit version, and pages with a literal
 * byte layout and with what libogg reads back. The lacing tests also fix the longest packet that
 * fits on one page.
 */
#include "vl/encode/ogg.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ogg_reader.hpp"

namespace vl::encode {
namespace {

Packet bytes_of(std::string_view text) { return Packet(text.begin(), text.end()); }

TEST(OggCrc, IsTheUnreflectedCrcWithoutFinalXor) {
  // The register starts at zero and nothing is inverted at the end, so no input gives zero.
  EXPECT_EQ(ogg_crc({}), 0u);
  // The check value of this CRC over "123456789" (the POSIX cksum CRC before its final inversion).
  EXPECT_EQ(ogg_crc(bytes_of("123456789")), 0x89A1897Fu);
}

// The CRC a bit at a time, straight from the polynomial.
std::uint32_t crc_by_bits(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0;
  for (const std::uint8_t b : bytes) {
    // Each byte enters at the top of the register, because this CRC takes the most significant bit
    // first.
    crc ^= std::uint32_t{b} << 24;
    // When a set bit is shifted out, the polynomial is folded in; its highest term is that lost
    // bit and is not part of the constant.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

TEST(OggCrc, MatchesTheBitwiseCrcAtEveryLengthAndOffset) {
  std::vector<std::uint8_t> data(1100);
  std::uint32_t x = 0x12345678;
  for (auto& b : data) {
    // A linear congruential generator gives the same bytes on every run. The top byte is used
    // because the low bits of such a generator repeat after short periods.
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  const std::span<const std::uint8_t> all(data);
  // Every length across a few whole 8-byte strides and their tails, from unaligned starts, and a
  // page-sized run.
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t length = 0; length <= 40; ++length) {
      const auto part = all.subspan(offset, length);
      EXPECT_EQ(ogg_crc(part), crc_by_bits(part)) << offset << "+" << length;
    }
  }
  // 1093 bytes are 136 strides of eight and a tail of five, from an unaligned start.
  EXPECT_EQ(ogg_crc(all.subspan(3, 1093)), crc_by_bits(all.subspan(3, 1093)));
}

TEST(OggPage, HeaderFieldsSitAtTheirOffsetsAndLibOggAcceptsThePage) {
  std::vector<std::uint8_t> out{0xAA};  // a page is appended after what the buffer holds
  const Packet packet = bytes_of("hello");
  append_ogg_page(out, {kOggFirstPage, 0x0102030405060708ull, 0xDEADBEEF, 7}, std::span(&packet, 1));
  // The byte already there, the 27-byte header, one lacing value and five bytes of body.
  ASSERT_EQ(out.size(), 1 + 27 + 1 + 5u);
  const std::span<const std::uint8_t> page = std::span(out).subspan(1);
  const std::vector<std::uint8_t> header(page.begin(), page.begin() + 27);
  // Numbers are stored low byte first, so the granule reads 8 down to 1. The checksum bytes 22 to
  // 25 are copied from the page itself, which leaves them out of this comparison; they are checked
  // on their own below.
  const std::vector<std::uint8_t> expected_header{'O', 'g', 'g', 'S', 0, 2, 8, 7, 6, 5, 4, 3, 2, 1, 0xEF, 0xBE,
                                                  0xAD, 0xDE, 7, 0, 0, 0, header[22], header[23], header[24],
                                                  header[25], 1};
  EXPECT_EQ(header, expected_header);

  std::vector<std::uint8_t> zeroed(page.begin(), page.end());
  // The checksum covers the whole page with its own four bytes set to zero.
  zeroed[22] = zeroed[23] = zeroed[24] = zeroed[25] = 0;
  const std::uint32_t crc = ogg_crc(zeroed);
  // The top byte is widened to unsigned before the shift, since as an int a value of 0x80 or more
  // would reach the sign bit.
  EXPECT_EQ(header[22] | header[23] << 8 | header[24] << 16 | static_cast<std::uint32_t>(header[25]) << 24, crc);

  const auto read = testing::read_pages(page);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].serial, 0xDEADBEEFu);
  EXPECT_EQ(read[0].sequence, 7);
  EXPECT_EQ(read[0].body, packet);
}

TEST(OggPage, LacingSpellsEachPacketLength) {
  struct Row {
    std::size_t length;
    std::vector<std::uint8_t> lacing;
  };
  // A length is written as n / 255 values of 255 and then the remainder, even when that is 0. So
  // 300 gives 255 and 45, while 255 needs a closing 0 to show that the packet ends.
  const Row rows[] = {
      {0, {0}}, {1, {1}}, {254, {254}}, {255, {255, 0}}, {300, {255, 45}}, {510, {255, 255, 0}}, {511, {255, 255, 1}},
  };
  for (const Row& r : rows) {
    std::vector<std::uint8_t> out;
    const Packet packet(r.length, 0x5A);
    append_ogg_page(out, {}, std::span(&packet, 1));
    const auto read = testing::read_pages(out);
    ASSERT_EQ(read.size(), 1u) << r.length;
    EXPECT_EQ(read[0].lacing, r.lacing) << r.length;
    EXPECT_EQ(read[0].body.size(), r.length);
    EXPECT_EQ(lacing_values(r.length), r.lacing.size());
  }
  // The longest packet a page can hold uses all 255 lacing values.
  EXPECT_EQ(lacing_values(kOggMaxPacketBytes), 255u);
  // The limit is therefore 65024 bytes, 254 × 255 + 254; one byte more needs a 256th value, which
  // a page cannot hold.
  EXPECT_EQ(lacing_values(kOggMaxPacketBytes + 1), 256u);
}

TEST(OpusHeaders, HeadAndTagsBytes) {
  // Both numbers are stored low byte first: 312 is 0x0138 and appears as 38 01, and 16000 is
  // 0x3E80 and appears as 80 3E 00 00.
  EXPECT_EQ(opus_head_packet(312, 16000), (Packet{0x4F, 0x70, 0x75, 0x73, 0x48, 0x65, 0x61, 0x64, 0x01, 0x01, 0x38,
                                                  0x01, 0x80, 0x3E, 0x00, 0x00, 0x00, 0x00, 0x00}));
  Packet tags = bytes_of("OpusTags");
  // The vendor text is preceded by its length in four bytes, low byte first.
  for (std::uint8_t b : {5, 0, 0, 0}) tags.push_back(b);
  for (char c : std::string_view("lib 9")) tags.push_back(static_cast<std::uint8_t>(c));
  // A comment count of zero ends the packet.
  for (std::uint8_t b : {0, 0, 0, 0}) tags.push_back(b);
  EXPECT_EQ(opus_tags_packet("lib 9"), tags);
  // Eight bytes of signature and two four-byte numbers remain when the vendor text is empty.
  EXPECT_EQ(opus_tags_packet("").size(), 16u);
}

}  // namespace
}  // namespace vl::encode
