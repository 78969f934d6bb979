#pragma once
// Reads Ogg bytes back with libogg, an independent reader: every page must be found in sequence
// with nothing skipped (a wrong checksum makes libogg skip the page).

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace vl::encode::testing {

struct ReadPage {
  int header_type = 0;
  std::int64_t granule = 0;
  std::uint32_t serial = 0;
  long sequence = 0;
  std::vector<std::uint8_t> lacing;
  std::vector<std::uint8_t> body;
  std::size_t bytes = 0;  // header and body
};

inline std::vector<ReadPage> read_pages(std::span<const std::uint8_t> bytes) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
  std::vector<ReadPage> pages;
  std::size_t consumed = 0;
  ogg_page page;
  for (;;) {
    const int r = ogg_sync_pageout(&sync, &page);
    if (r == 0) break;
    EXPECT_EQ(r, 1) << "libogg skipped bytes before page " << pages.size() << " (bad checksum or layout)";
    if (r != 1) continue;
    ReadPage p;
    p.header_type = page.header[5];
    p.granule = ogg_page_granulepos(&page);
    p.serial = static_cast<std::uint32_t>(ogg_page_serialno(&page));
    p.sequence = ogg_page_pageno(&page);
    p.lacing.assign(page.header + 27, page.header + page.header_len);
    p.body.assign(page.body, page.body + page.body_len);
    p.bytes = static_cast<std::size_t>(page.header_len + page.body_len);
    consumed += p.bytes;
    pages.push_back(std::move(p));
  }
  EXPECT_EQ(consumed, bytes.size()) << "bytes left over after the last whole page";
  ogg_sync_clear(&sync);
  return pages;
}

}  // namespace vl::encode::testing
