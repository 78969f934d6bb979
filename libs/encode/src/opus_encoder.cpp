/*
 * Sets up an Opus voice encoder and turns chunks of 16-bit samples into packets.
 * create_voice_encoder builds and configures the library's encoder behind the FrameEncoder
 * interface, and encode_chunk feeds any such encoder one frame at a time. Failures come back as
 * values: setup returns finished text, while encoding returns an EncodeError that error_text can
 * put into words. The encoder keeps state between frames, so chunks must be passed in the order
 * they were recorded.
 */
#include "vl/encode/opus_encoder.hpp"

#include <opus.h>

#include <algorithm>
#include <array>
#include <cassert>

#include "opus_settings.hpp"

namespace vl::encode {
namespace {

constexpr int kBitrate = 32000;

// Sole owner of the library handle: copying is deleted because two copies would both destroy it.
class OpusFrameEncoder final : public FrameEncoder {
 public:
  explicit OpusFrameEncoder(OpusEncoder* encoder) : encoder_(encoder) {}
  OpusFrameEncoder(const OpusFrameEncoder&) = delete;
  OpusFrameEncoder& operator=(const OpusFrameEncoder&) = delete;
  ~OpusFrameEncoder() override { opus_encoder_destroy(encoder_); }

  int channels() const override { return 1; }
  int encode(std::span<const std::int16_t> pcm, int frame_size, std::span<std::uint8_t> out) override {
    return opus_encode(encoder_, pcm.data(), frame_size, out.data(), static_cast<opus_int32>(out.size()));
  }

  OpusEncoder* handle() const { return encoder_; }

 private:
  OpusEncoder* encoder_;
};

std::string opus_failure(std::string_view call, int code) {
  std::string text = "opus: ";
  text += call;
  text += ": ";
  text += opus_strerror(code);
  return text;
}

}  // namespace

std::expected<VoiceEncoder, std::string> create_voice_encoder() {
  int err = OPUS_OK;
  OpusEncoder* raw = opus_encoder_create(static_cast<opus_int32>(kSampleRate), 1, OPUS_APPLICATION_VOIP, &err);
  if (err != OPUS_OK || raw == nullptr) return std::unexpected(opus_failure("opus_encoder_create", err));
  // From here the frame encoder owns the handle, so every early return destroys it.
  auto encoder = std::make_unique<OpusFrameEncoder>(raw);
  if (err = opus_encoder_ctl(raw, OPUS_SET_BITRATE(kBitrate)); err != OPUS_OK) {
    return std::unexpected(opus_failure("opus_encoder_ctl(OPUS_SET_BITRATE_REQUEST)", err));
  }
  if (err = opus_encoder_ctl(raw, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)); err != OPUS_OK) {
    return std::unexpected(opus_failure("opus_encoder_ctl(OPUS_SET_SIGNAL_REQUEST)", err));
  }
  opus_int32 lookahead = 0;
  if (err = opus_encoder_ctl(raw, OPUS_GET_LOOKAHEAD(&lookahead)); err != OPUS_OK) {
    return std::unexpected(opus_failure("opus_encoder_ctl(OPUS_GET_LOOKAHEAD_REQUEST)", err));
  }
  // Moving the owner hands over the pointer but leaves the handle itself in place.
  VoiceEncoder out;
  out.encoder = std::move(encoder);
  out.lookahead = lookahead;
  return out;
}

std::optional<OpusSettings> read_opus_settings(FrameEncoder& encoder) {
  auto* opus = dynamic_cast<OpusFrameEncoder*>(&encoder);
  if (!opus) return std::nullopt;
  OpusSettings out;
  OpusEncoder* raw = opus->handle();
  // The chain stops at the first refused query, and the partly filled struct is dropped rather
  // than returned.
  if (opus_encoder_ctl(raw, OPUS_GET_SAMPLE_RATE(&out.sample_rate)) != OPUS_OK ||
      opus_encoder_ctl(raw, OPUS_GET_APPLICATION(&out.application)) != OPUS_OK ||
      opus_encoder_ctl(raw, OPUS_GET_SIGNAL(&out.signal)) != OPUS_OK ||
      opus_encoder_ctl(raw, OPUS_GET_BITRATE(&out.bitrate)) != OPUS_OK) {
    return std::nullopt;
  }
  return out;
}

// Ogg Opus counts pre-skip at 48 kHz, hence the factor of 3: a lookahead of 100 gives 300. A
// negative lookahead gives 0, and anything above 21845 (21845 * 3 = 65535) is held at the largest
// 16-bit value.
std::uint16_t VoiceEncoder::pre_skip() const {
  const std::int64_t samples_48k = std::int64_t{3} * std::max<std::int32_t>(lookahead, 0);
  return static_cast<std::uint16_t>(std::min<std::int64_t>(samples_48k, 65535));
}

std::string error_text(const EncodeError& error) {
  if (const auto* opus = std::get_if<EncodeError::Opus>(&error.kind)) return opus_failure(opus->function, opus->code);
  const auto& length = std::get<EncodeError::FrameLength>(error.kind);
  return "encoder: a chunk of " + std::to_string(length.got) + " samples, expected " + std::to_string(length.expected);
}

std::string codec_version() { return opus_get_version_string(); }

// Returns the packet's length at 48 kHz, 960 for 20 ms, or a negative Opus code when the packet
// can't be parsed. OggMuxer::push_packets relies on that sign to reject a batch.
int packet_samples_48k(std::span<const std::uint8_t> packet) {
  // The library refuses an empty packet too, but may not be handed a null pointer to say so.
  if (packet.empty()) return OPUS_BAD_ARG;
  return opus_packet_get_nb_samples(packet.data(), static_cast<opus_int32>(packet.size()), 48000);
}

// Opus defines the codes -1 to -7. Any other value becomes -8, so -2 stays -2 and -20 turns into
// -8.
std::int32_t opus_error_code(int result) {
  return result <= -1 && result >= -7 ? result : -8;
}

std::expected<std::vector<Packet>, EncodeError> encode_chunk(
    FrameEncoder& encoder, std::span<const std::int16_t> chunk) {
  // The loop below cuts fixed slices, so a shorter chunk would be read past its end.
  if (chunk.size() != kChunkSamples) {
    return std::unexpected(EncodeError{EncodeError::FrameLength{.got = chunk.size()}});
  }
  const int channels = encoder.channels();
  assert(channels >= 1);
  // Opus takes the frame size per channel, while kFrameSamples counts the samples of all channels
  // together.
  const int frame_size = static_cast<int>(kFrameSamples) / channels;
  std::vector<Packet> packets(kFramesPerChunk);
  for (std::size_t i = 0; i < kFramesPerChunk; ++i) {
    std::array<std::uint8_t, kMaxPacketBytes> buffer{};  // each frame gets a clean buffer
    const int n = encoder.encode(chunk.subspan(i * kFrameSamples, kFrameSamples), frame_size, buffer);
    // Packets already made from this chunk are dropped with the error, though the encoder has
    // already taken in their frames.
    if (n < 0) return std::unexpected(EncodeError{EncodeError::Opus{.code = opus_error_code(n)}});
    packets[i].assign(buffer.begin(), buffer.begin() + std::min<std::ptrdiff_t>(n, kMaxPacketBytes));
  }
  return packets;
}

}  // namespace vl::encode
