#pragma once
// What the encoder step hands on: audio chunks of five Opus packets and the voice gate's speech
// marks. The session client keeps these in its resend buffer and turns them into Ogg pages.

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

namespace vl::encode {

// One Opus packet, as the library wrote it.
using Packet = std::vector<std::uint8_t>;

inline constexpr std::size_t kFramesPerChunk = 5;

// One 100 ms chunk: its five 20 ms packets in timeline order, starting at `start_ms`.
struct Audio {
  std::vector<Packet> packets;
  std::uint64_t start_ms = 0;
  friend bool operator==(const Audio&, const Audio&) = default;
};

// A speech span begins at `at_ms` (a chunk start).
struct SpeechStart {
  std::uint64_t at_ms = 0;
  friend bool operator==(const SpeechStart&, const SpeechStart&) = default;
};

// A speech span ends at `at_ms` (a chunk end).
struct SpeechEnd {
  std::uint64_t at_ms = 0;
  friend bool operator==(const SpeechEnd&, const SpeechEnd&) = default;
};

using EncodedItem = std::variant<Audio, SpeechStart, SpeechEnd>;

}  // namespace vl::encode
