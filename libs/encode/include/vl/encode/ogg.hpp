#pragma once
// Ogg pages (RFC 3533) carrying Opus (RFC 7845), as the session service receives them: whole
// packets only (no page continues a packet), no end-of-stream page.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vl/encode/encoded_item.hpp"

namespace vl::encode {

inline constexpr std::uint8_t kOggFirstPage = 0x02;  // header type of the stream's first page
inline constexpr std::size_t kOggHeaderBytes = 27;    // up to and including the lacing count
inline constexpr std::size_t kOggMaxLacing = 255;
// The longest packet whose lacing values still fit one page.
inline constexpr std::size_t kOggMaxPacketBytes = 0xFE00;

struct OggPageHeader {
  std::uint8_t header_type = 0;
  std::uint64_t granule = 0;
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;
};

// The Ogg CRC-32: polynomial 0x04C11DB7, initial value 0, no reflection, no final XOR.
std::uint32_t ogg_crc(std::span<const std::uint8_t> bytes);

// How many lacing values a packet of `bytes` bytes needs.
constexpr std::size_t lacing_values(std::size_t bytes) { return bytes / 255 + 1; }

// Appends one page holding `packets` whole; their lacing values must fit one page.
void append_ogg_page(std::vector<std::uint8_t>& out, const OggPageHeader& header, std::span<const Packet> packets);

// The identification header: mono, no gain, mapping family 0.
Packet opus_head_packet(std::uint16_t pre_skip, std::uint32_t input_rate);
// The comment header: the vendor text and no user comments.
Packet opus_tags_packet(std::string_view vendor);

}  // namespace vl::encode
