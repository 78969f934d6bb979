/*
 * Checks the voice encoder and encode_chunk, which cuts a chunk into frames and gives one packet
 * for each. Tests with the real library decode the packets again and read the settings back from
 * the encoder. A recording encoder takes its place where the test must choose the reported lengths
 * or see the buffers handed over. The remaining tests are tables for the pre-skip, the error codes
 * and texts, and the packet duration.
 */
#include "vl/encode/opus_encoder.hpp"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "../src/opus_settings.hpp"
#include "fakes.hpp"

namespace vl::encode {
namespace {

// The phase starts at zero on each call. A chunk of 1600 samples at 16000 Hz holds exactly 44
// periods of 440 Hz, so repeated chunks join without a jump.
std::vector<std::int16_t> tone(double hz, std::size_t n, double amplitude = 8000) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kSampleRate)));
  }
  return v;
}

TEST(VoiceEncoder, EncodesAChunkAsFivePacketsOfTwentyMilliseconds) {
  auto created = create_voice_encoder();
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_GT(created->lookahead, 0);
  ASSERT_EQ(created->encoder->channels(), 1);

  int err = 0;
  // One decoder serves all the chunks, because Opus decoding carries state from one packet to the
  // next.
  OpusDecoder* decoder = opus_decoder_create(static_cast<opus_int32>(kSampleRate), 1, &err);
  ASSERT_EQ(err, OPUS_OK);
  for (int chunk = 0; chunk < 3; ++chunk) {
    auto packets = encode_chunk(*created->encoder, tone(440, kChunkSamples));
    ASSERT_TRUE(packets.has_value());
    ASSERT_EQ(packets->size(), kFramesPerChunk);
    for (const Packet& p : *packets) {
      EXPECT_EQ(packet_samples_48k(p), 960);
      // Room for two frames lets a packet that is too long show up in the returned count instead
      // of failing for lack of space.
      std::vector<opus_int16> pcm(kFrameSamples * 2);
      EXPECT_EQ(opus_decode(decoder, p.data(), static_cast<opus_int32>(p.size()), pcm.data(), static_cast<int>(pcm.size()), 0),
                static_cast<int>(kFrameSamples));
    }
  }
  opus_decoder_destroy(decoder);
}

TEST(VoiceEncoder, TheLibraryReportsTheRecordingsSettings) {
  auto created = create_voice_encoder();
  ASSERT_TRUE(created.has_value()) << created.error();
  const auto settings = read_opus_settings(*created->encoder);
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->sample_rate, 16000);
  EXPECT_EQ(settings->application, OPUS_APPLICATION_VOIP);
  EXPECT_EQ(settings->signal, OPUS_SIGNAL_VOICE);
  EXPECT_EQ(settings->bitrate, 32000);
  // One channel, as every packet says.
  auto packets = encode_chunk(*created->encoder, tone(440, kChunkSamples));
  ASSERT_TRUE(packets.has_value());
  for (const Packet& p : *packets) EXPECT_EQ(opus_packet_get_nb_channels(p.data()), 1);
}

TEST(VoiceEncoder, TheVersionTextIsTheLibrarys) { EXPECT_EQ(codec_version(), opus_get_version_string()); }

TEST(EncodeChunk, RefusesAChunkOfAnotherLength) {
  // The log is shared with the encoder, so the test can read it after the calls.
  auto log = std::make_shared<testing::RecordingEncoder::Log>();
  testing::RecordingEncoder encoder(log);
  // No samples, one too few and one too many: only the exact length is accepted, with no padding
  // or cutting.
  for (const std::size_t n : {0u, 1599u, 1601u}) {
    auto r = encode_chunk(encoder, std::vector<std::int16_t>(n));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (EncodeError{EncodeError::FrameLength{1600, n}}));
  }
  // The length is checked before any frame reaches the encoder, so a refused chunk leaves no trace
  // in its state.
  EXPECT_TRUE(log->frames.empty());
}

TEST(EncodeChunk, HandsEachFrameAZeroedBufferAndKeepsAtMostItsLength) {
  auto log = std::make_shared<testing::RecordingEncoder::Log>();
  // The lengths the encoder reports for the five frames. 2000 is more than the 1500-byte buffer
  // and is cut to 1500, while 0 stays as an empty packet and is not dropped.
  log->results = {2000, 1, 1500, 7, 0};
  testing::RecordingEncoder encoder(log);
  auto r = encode_chunk(encoder, std::vector<std::int16_t>(kChunkSamples));
  ASSERT_TRUE(r.has_value());
  std::vector<std::size_t> sizes;
  for (const Packet& p : *r) sizes.push_back(p.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1500, 1, 1500, 7, 0}));
  EXPECT_EQ(log->buffer_sizes, std::vector<std::size_t>(kFramesPerChunk, kMaxPacketBytes));
  EXPECT_EQ(log->dirty_buffers, 0u);  // nothing of the frame before leaks into the next packet
}

TEST(VoiceEncoder, PreSkipIsTheLookaheadAtFortyEightKilohertzCapped) {
  // The lookahead counts samples at 16 kHz and is multiplied by 3. 21845 gives 65535, the largest
  // 16-bit value; 21846 would give 65538 and is capped. Three times 1 << 30 no longer fits a
  // signed 32-bit integer, so the product must not be formed in one.
  const std::pair<std::int32_t, std::uint16_t> rows[] = {{0, 0}, {100, 300}, {21845, 65535}, {21846, 65535},
                                                         {1 << 30, 65535}};
  for (const auto& [lookahead, pre_skip] : rows) {
    // The pre-skip depends on the lookahead alone, so a null encoder is enough here.
    EXPECT_EQ((VoiceEncoder{nullptr, lookahead}.pre_skip()), pre_skip) << lookahead;
  }
}

TEST(OpusErrorCode, KeepsTheLibrarysNamedCodesAndFoldsTheRest) {
  // The library names its errors down to -7; results below that, such as -20, all become -8.
  const std::pair<int, std::int32_t> rows[] = {{-1, -1}, {-2, -2}, {-3, -3}, {-7, -7}, {-8, -8}, {-20, -8}, {-1000, -8}};
  for (const auto& [result, code] : rows) EXPECT_EQ(opus_error_code(result), code) << result;
}

TEST(EncodeError, TextNamesTheCallAndTheLibrarysWords) {
  // The expected words are taken from the library at run time, so a change in its wording does not
  // break the test.
  EXPECT_EQ(error_text({EncodeError::Opus{"opus_encode", -2}}),
            std::string("opus: opus_encode: ") + opus_strerror(OPUS_BUFFER_TOO_SMALL));
  EXPECT_EQ(error_text({EncodeError::Opus{"opus_encode", -8}}), std::string("opus: opus_encode: ") + opus_strerror(-8));
  // The error holds the expected length first, but the text names the received one first.
  EXPECT_EQ(error_text({EncodeError::FrameLength{1600, 1599}}), "encoder: a chunk of 1599 samples, expected 1600");
}

TEST(PacketSamples, IsNegativeForAPacketWithoutOne) {
  // An empty packet has no first byte to tell a duration, and the negative result lets a caller
  // distinguish that from a real count.
  EXPECT_LT(packet_samples_48k({}), 0);
  const std::uint8_t wideband_20ms[] = {0x48};
  EXPECT_EQ(packet_samples_48k(wideband_20ms), 960);
}

}  // namespace
}  // namespace vl::encode
