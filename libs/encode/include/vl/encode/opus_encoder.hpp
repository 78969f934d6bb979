#pragma once
// The Opus side of the encoder: one frame encoder seam over libopus, the voice encoder the
// recorder creates for a recording, and the codec facts the Ogg stream needs.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vl/encode/encoded_item.hpp"

namespace vl::encode {

inline constexpr std::uint32_t kSampleRate = 16000;
inline constexpr std::size_t kChunkSamples = 1600;  // 100 ms
inline constexpr std::size_t kFrameSamples = 320;   // 20 ms
inline constexpr std::size_t kMaxPacketBytes = 1500;

// Why an encoder step failed. It never reaches the student.
struct EncodeError {
  // A chunk of another length than 1600 samples reached the encoder.
  struct FrameLength {
    std::uint64_t expected = kChunkSamples;
    std::uint64_t got = 0;
    friend bool operator==(const FrameLength&, const FrameLength&) = default;
  };
  // The Opus library refused a frame: its code from -1 to -7, or -8 for any code it does not name.
  struct Opus {
    std::string_view function = "opus_encode";
    std::int32_t code = 0;
    friend bool operator==(const Opus&, const Opus&) = default;
  };
  std::variant<FrameLength, Opus> kind;
  friend bool operator==(const EncodeError&, const EncodeError&) = default;
};

// The error's text, for a notice: "opus: opus_encode: {library text}", or for a chunk of the wrong
// length "encoder: a chunk of {got} samples, expected {expected}".
std::string error_text(const EncodeError& error);

// Encodes one frame at a time. Owned by the mix encoder and used from the pipeline thread only.
class FrameEncoder {
 public:
  virtual ~FrameEncoder() = default;
  virtual int channels() const = 0;
  // Encodes `frame_size` samples per channel from `pcm` into `out`; returns the packet's length in
  // bytes or a negative Opus error code.
  virtual int encode(std::span<const std::int16_t> pcm, int frame_size, std::span<std::uint8_t> out) = 0;
};

// The recording's encoder: 16 kHz, mono, VoIP application, voice signal, 32 kbit/s.
struct VoiceEncoder {
  std::unique_ptr<FrameEncoder> encoder;
  std::int32_t lookahead = 0;  // samples at 16 kHz

  // The Ogg Opus pre-skip: the lookahead counted at 48 kHz, at most 65535.
  std::uint16_t pre_skip() const;
};

// Creates and sets up the voice encoder. A failure gives "opus: {call}: {library text}", with the
// encoder already destroyed.
std::expected<VoiceEncoder, std::string> create_voice_encoder();

// The Opus library's version text (the vendor of the Ogg stream).
std::string codec_version();

// The number of 48 kHz samples in a packet, or a negative Opus error code when the packet has
// none (an empty or malformed packet).
int packet_samples_48k(std::span<const std::uint8_t> packet);

// Maps a negative result of opus_encode to the code an EncodeError carries.
std::int32_t opus_error_code(int result);

// Encodes one 100 ms chunk as five 20 ms packets.
std::expected<std::vector<Packet>, EncodeError> encode_chunk(
    FrameEncoder& encoder, std::span<const std::int16_t> chunk);

}  // namespace vl::encode
