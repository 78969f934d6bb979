/*
 * Builds stamped packets and checks an Ogg Opus stream message by message. Framing starts afresh
 * in each feed(), so a page can't span two messages, while the sequence number, serial and granule
 * carry over from call to call. The stream must open with one OpusHead page and one OpusTags page;
 * later pages carry the audio whose stamps are collected.
 */
#include "vl/testing/ogg_check.hpp"

#include <ogg/ogg.h>

#include <memory>

namespace vl::testing {

std::vector<std::uint8_t> stamped_packet(std::uint64_t stamp_ms) {
  std::vector<std::uint8_t> p{0x08};
  for (int i = 7; i >= 0; --i) p.push_back(static_cast<std::uint8_t>(stamp_ms >> (8 * i)));
  return p;
}

namespace {

// libogg frames the pages and checks their capture pattern, version and checksum.
struct Sync {
  ogg_sync_state state;
  Sync() { ogg_sync_init(&state); }
  ~Sync() { ogg_sync_clear(&state); }
};

}  // namespace

std::optional<std::string> OggStreamCheck::feed(std::string_view message) {
  if (message.empty()) return "empty binary message";
  Sync sync;
  char* buffer = ogg_sync_buffer(&sync.state, static_cast<long>(message.size()));
  std::copy(message.begin(), message.end(), buffer);
  ogg_sync_wrote(&sync.state, static_cast<long>(message.size()));
  std::size_t taken = 0;
  while (taken < message.size()) {
    ogg_page page;
    // Gives the page's length, 0 when more bytes are needed, or a negative count of bytes skipped
    // to find a page. Any skipped byte is thus an error here.
    const long seek = ogg_sync_pageseek(&sync.state, &page);
    if (seek < 0) return "not a page (capture pattern, version or checksum) at byte " + std::to_string(taken);
    if (seek == 0) return "truncated page";
    taken += static_cast<std::size_t>(seek);

    const std::uint8_t type = page.header[5];
    const auto granule = static_cast<std::uint64_t>(ogg_page_granulepos(&page));
    const auto serial = static_cast<std::uint32_t>(ogg_page_serialno(&page));
    const auto sequence = static_cast<std::uint32_t>(ogg_page_pageno(&page));
    const std::size_t lacing = page.header[26];
    // A lacing value of 255 means the packet goes on, so a table ending in 255 leaves it
    // unfinished.
    if (lacing > 0 && page.header[26 + lacing] == 255) return "a packet continues past its page";
    std::vector<std::size_t> sizes;
    std::size_t current = 0;
    // Sums lacing values up to the first below 255: 255, 10, 9 gives packets of 265 and 9 bytes.
    for (std::size_t i = 0; i < lacing; ++i) {
      current += page.header[27 + i];
      if (page.header[27 + i] < 255) {
        sizes.push_back(current);
        current = 0;
      }
    }
    if (sequence != next_sequence_) return "page sequence gap: " + std::to_string(sequence);
    if (sequence == 0) serial_ = serial;
    if (serial != serial_) return "serial changed";
    const unsigned char* data = page.body;
    const auto starts_with = [&](std::string_view magic) {
      return std::string_view(reinterpret_cast<const char*>(data), std::min<std::size_t>(8, page.body_len)) == magic;
    };
    if (sequence == 0) {
      if (type != 2 || granule != 0 || sizes.size() != 1 || !starts_with("OpusHead")) return "first page is not OpusHead";
    } else if (sequence == 1) {
      if (type != 0 || sizes.size() != 1 || !starts_with("OpusTags")) return "second page is not OpusTags";
    } else {
      // Type 0 rules out the continued, first-page and last-page flags.
      if (type != 0) return "header type " + std::to_string(type) + " on a data page";
      for (std::size_t s : sizes) {
        // Other packets leave no stamp but still count towards the granule.
        if (s == 9 && data[0] == 0x08) {
          std::uint64_t stamp = 0;
          for (int i = 1; i <= 8; ++i) stamp = stamp << 8 | data[i];
          stamps_.push_back(stamp);
        }
        // 20 ms at 48 kHz, whatever the packet's TOC says. The granule is that of the page's last
        // packet, so a first data page with three packets must carry 2880.
        granule_ += 960;
        data += s;
      }
      if (granule != granule_) return "granule " + std::to_string(granule) + " expected " + std::to_string(granule_);
    }
    ++next_sequence_;
  }
  return std::nullopt;
}

}  // namespace vl::testing
