/*
 * Builds Ogg pages and the two Opus header packets byte by byte. append_ogg_page() writes the page
 * header, the lacing values and the packet bytes, then runs ogg_crc() over the finished page and
 * patches the result into the header. Numbers are stored least significant byte first through
 * put_le(), while the CRC takes in its bytes most significant bit first.
 */
#include "vl/encode/ogg.hpp"

#include <algorithm>
#include <array>
#include <cassert>

namespace vl::encode {
namespace {

// Byte offsets inside a page header.
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kHeaderTypeAt = 5;
constexpr std::size_t kGranuleAt = 6;
constexpr std::size_t kSerialAt = 14;
constexpr std::size_t kSequenceAt = 18;
constexpr std::size_t kChecksumAt = 22;
constexpr std::size_t kLacingCountAt = 26;

// Slice-by-8 tables: kCrcTables[0] is the bytewise table, and kCrcTables[k][b] is the CRC of byte b
// followed by k zero bytes, so eight bytes are folded in with eight lookups and no carried chain.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables make_crc_tables() {
  CrcTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    t[0][i] = r;
  }
  for (std::size_t k = 1; k < t.size(); ++k) {
    // Feeds one more zero byte into the previous table's entry: t[0][1] is 0x04C11DB7, so t[1][1]
    // is 0xC11DB700 ^ t[0][4] = 0xD219C1DC.
    for (std::uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
  }
  return t;
}

constexpr CrcTables kCrcTables = make_crc_tables();

std::uint32_t load_be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

void put_le(std::uint8_t* at, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::uint32_t ogg_crc(std::span<const std::uint8_t> bytes) {
  const auto& t = kCrcTables;
  std::uint32_t crc = 0;
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 8; left -= 8, p += 8) {
    const std::uint32_t a = crc ^ load_be32(p);
    const std::uint32_t b = load_be32(p + 4);
    // The running CRC affects only the first four bytes. The first byte has seven more after it
    // and so uses t[7]; the last uses t[0].
    crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^ t[3][b >> 24] ^
          t[2][(b >> 16) & 0xFF] ^ t[1][(b >> 8) & 0xFF] ^ t[0][b & 0xFF];
  }
  for (; left > 0; --left, ++p) crc = (crc << 8) ^ t[0][((crc >> 24) ^ *p) & 0xFF];
  return crc;
}

void append_ogg_page(std::vector<std::uint8_t>& out, const OggPageHeader& header, std::span<const Packet> packets) {
  std::size_t lacing = 0;
  std::size_t body = 0;
  for (const Packet& p : packets) {
    lacing += lacing_values(p.size());
    body += p.size();
  }
  // The count is stored in a single header byte.
  assert(lacing <= kOggMaxLacing);

  const std::size_t page_at = out.size();
  out.resize(page_at + kOggHeaderBytes);
  std::uint8_t* h = out.data() + page_at;
  h[0] = 'O';
  h[1] = 'g';
  h[2] = 'g';
  h[3] = 'S';
  h[kVersionAt] = 0;
  h[kHeaderTypeAt] = header.header_type;
  put_le(h + kGranuleAt, header.granule, 8);
  put_le(h + kSerialAt, header.serial, 4);
  put_le(h + kSequenceAt, header.sequence, 4);
  // The checksum is computed with its own field at zero, so the real value can go in only
  // afterwards.
  put_le(h + kChecksumAt, 0, 4);
  h[kLacingCountAt] = static_cast<std::uint8_t>(lacing);

  out.reserve(out.size() + lacing + body);
  for (const Packet& p : packets) {
    // A value below 255 ends a packet, so it is written even when it is 0: 600 bytes give 255,
    // 255, 90 and 510 bytes give 255, 255, 0.
    out.insert(out.end(), p.size() / 255, std::uint8_t{255});
    out.push_back(static_cast<std::uint8_t>(p.size() % 255));
  }
  for (const Packet& p : packets) out.insert(out.end(), p.begin(), p.end());

  // Starts at this page, because out may already hold earlier ones.
  const std::uint32_t crc = ogg_crc(std::span(out).subspan(page_at));
  // The address is taken afresh, as growing the vector may have moved the bytes h pointed to.
  put_le(out.data() + page_at + kChecksumAt, crc, 4);
}

Packet opus_head_packet(std::uint16_t pre_skip, std::uint32_t input_rate) {
  Packet p(19);
  std::copy_n("OpusHead", 8, p.begin());
  p[8] = 1;  // version
  p[9] = 1;  // output channel count
  put_le(&p[10], pre_skip, 2);
  put_le(&p[12], input_rate, 4);
  put_le(&p[16], 0, 2);  // output gain
  p[18] = 0;             // channel mapping family
  return p;
}

Packet opus_tags_packet(std::string_view vendor) {
  // The 16 fixed bytes are the 8-byte signature, the 4-byte vendor length and the 4-byte comment
  // count.
  Packet p(16 + vendor.size());
  std::copy_n("OpusTags", 8, p.begin());
  put_le(&p[8], vendor.size(), 4);
  std::copy(vendor.begin(), vendor.end(), p.begin() + 12);
  put_le(&p[12 + vendor.size()], 0, 4);  // user comment count
  return p;
}

}  // namespace vl::encode
