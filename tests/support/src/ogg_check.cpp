#include "vl/testing/ogg_check.hpp"

#include <array>

namespace vl::testing {
namespace {

// The Ogg CRC-32, written here again so that the check does not lean on the writer's own.
std::uint32_t crc(const std::uint8_t* data, std::size_t n) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  std::uint32_t c = 0;
  for (std::size_t i = 0; i < n; ++i) c = (c << 8) ^ table[((c >> 24) ^ data[i]) & 0xFF];
  return c;
}

std::uint64_t le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

std::vector<std::uint8_t> stamped_packet(std::uint64_t stamp_ms) {
  std::vector<std::uint8_t> p{0x08};
  for (int i = 7; i >= 0; --i) p.push_back(static_cast<std::uint8_t>(stamp_ms >> (8 * i)));
  return p;
}

std::optional<std::string> OggStreamCheck::feed(std::string_view message) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
  std::size_t at = 0;
  if (message.empty()) return "empty binary message";
  while (at < message.size()) {
    const std::uint8_t* page = bytes + at;
    const std::size_t left = message.size() - at;
    if (left < 27 || std::string_view(message.data() + at, 4) != "OggS") return "no capture pattern";
    if (page[4] != 0) return "stream version not 0";
    const std::uint8_t type = page[5];
    const std::uint64_t granule = le(page + 6, 8);
    const auto serial = static_cast<std::uint32_t>(le(page + 14, 4));
    const auto sequence = static_cast<std::uint32_t>(le(page + 18, 4));
    const auto stored = static_cast<std::uint32_t>(le(page + 22, 4));
    const std::size_t lacing = page[26];
    if (left < 27 + lacing) return "truncated lacing";
    std::vector<std::size_t> sizes;
    std::size_t body = 0, current = 0;
    for (std::size_t i = 0; i < lacing; ++i) {
      current += page[27 + i];
      if (page[27 + i] < 255) {
        sizes.push_back(current);
        body += current;
        current = 0;
      }
    }
    if (current != 0) return "a packet continues past its page";
    const std::size_t size = 27 + lacing + body;
    if (left < size) return "truncated page";
    std::vector<std::uint8_t> copy(page, page + size);
    copy[22] = copy[23] = copy[24] = copy[25] = 0;
    if (crc(copy.data(), size) != stored) return "bad checksum";
    if (sequence != next_sequence_) return "page sequence gap: " + std::to_string(sequence);
    if (sequence == 0) serial_ = serial;
    if (serial != serial_) return "serial changed";
    const std::uint8_t* data = page + 27 + lacing;
    if (sequence == 0) {
      if (type != 2 || granule != 0 || sizes.size() != 1 || std::string_view(reinterpret_cast<const char*>(data), 8) != "OpusHead") {
        return "first page is not OpusHead";
      }
    } else if (sequence == 1) {
      if (type != 0 || sizes.size() != 1 || std::string_view(reinterpret_cast<const char*>(data), 8) != "OpusTags") {
        return "second page is not OpusTags";
      }
    } else {
      if (type != 0) return "header type " + std::to_string(type) + " on a data page";
      for (std::size_t s : sizes) {
        if (s == 9 && data[0] == 0x08) {
          std::uint64_t stamp = 0;
          for (int i = 1; i <= 8; ++i) stamp = stamp << 8 | data[i];
          stamps_.push_back(stamp);
        }
        granule_ += 960;
        data += s;
      }
      if (granule != granule_) return "granule " + std::to_string(granule) + " expected " + std::to_string(granule_);
    }
    ++next_sequence_;
    at += size;
  }
  return std::nullopt;
}

}  // namespace vl::testing
