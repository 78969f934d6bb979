#pragma once
// The values the session client takes from its neighbours: the encoder's items and the protocol's
// messages. Stand-ins until the encoder and protocol libraries are on main; the session code only
// reaches them through these names and through bridge.hpp.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vl::client {

struct Audio {
  std::vector<std::vector<std::uint8_t>> packets;  // five 20 ms Opus packets, in timeline order
  std::uint64_t start_ms = 0;
};
struct SpeechStart {
  std::uint64_t at_ms = 0;
};
struct SpeechEnd {
  std::uint64_t at_ms = 0;
};
using EncodedItem = std::variant<Audio, SpeechStart, SpeechEnd>;

}  // namespace vl::client
