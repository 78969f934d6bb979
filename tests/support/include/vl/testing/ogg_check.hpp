#pragma once
// Checks the Ogg Opus stream of one connection page by page, as the service receives it, and
// recovers the stamps of test packets (a 20 ms TOC byte 0x08 followed by the packet's own
// audio-timeline stamp as 8 bytes, most significant first).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::testing {

std::vector<std::uint8_t> stamped_packet(std::uint64_t stamp_ms);

class OggStreamCheck {
 public:
  // One binary message (one or more whole pages); an error text at the first broken rule.
  std::optional<std::string> feed(std::string_view message);
  const std::vector<std::uint64_t>& stamps() const { return stamps_; }
  std::uint64_t granule() const { return granule_; }

 private:
  std::uint32_t serial_ = 0;
  std::uint32_t next_sequence_ = 0;
  std::uint64_t granule_ = 0;
  std::vector<std::uint64_t> stamps_;
};

}  // namespace vl::testing
