// The whole encode path against independent readers: samples through the mix encoder with the real
// Opus encoder, items through the muxer, and the bytes read back by libogg and libopusfile.

#include <gtest/gtest.h>
#include <opusfile.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "ogg_reader.hpp"
#include "vl/encode/mix_encoder.hpp"
#include "vl/encode/ogg_muxer.hpp"

namespace vl::encode {
namespace {

// Thirty chunks of 100 ms make three seconds of sound.
constexpr std::size_t kChunks = 30;

std::vector<std::int16_t> tone(double hz, std::size_t n) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kSampleRate)));
  }
  return v;
}

// Power of `pcm` (at `rate`) at `hz`, by the Goertzel recurrence.
double power_at(const std::vector<float>& pcm, double hz, double rate) {
  // The angle by which the wave advances per sample; the recurrence then needs only its last two
  // values.
  const double w = 2 * std::numbers::pi * hz / rate;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (const float x : pcm) {
    const double s0 = x + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // The squared magnitude, not divided by the length, so only results from the same samples may be
  // compared.
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

struct Stream {
  std::vector<std::uint8_t> bytes;
  std::uint16_t pre_skip = 0;
  // Counted apart from the bytes, to show that each header and each chunk travels in a message of
  // its own.
  std::size_t binary_messages = 0;
};

// A 440 Hz tone encoded chunk by chunk, batches of 320 samples arriving every 20 ms.
Stream encode_tone() {
  auto created = create_voice_encoder();
  // An assertion that returns early cannot be used here, since the function gives back a Stream.
  EXPECT_TRUE(created.has_value());
  Stream s;
  s.pre_skip = created->pre_skip();

  // The clock moves only when the loop advances it, so three seconds of sound pass without waiting
  // and every run is the same.
  vl::ManualClock clock;
  MixEncoder encoder(MonotonicClock(clock), std::make_unique<EnergyGate>(), SourceMode::Mic,
                     std::move(created->encoder), make_audio_clock());
  OggMuxer muxer(codec_version(), kSampleRate, s.pre_skip, 0);
  encoder.begin();
  const auto samples = tone(440, kChunks * kChunkSamples);
  std::vector<OutgoingMessage> out;
  // Each pass supplies 20 ms of samples and then moves the clock by the same 20 ms, so the two
  // stay in step. Five passes of 320 samples fill one chunk of 1600.
  for (std::size_t at = 0; at < samples.size(); at += kFrameSamples) {
    encoder.push_samples(MixEncoder::Ring::Mic, std::span(samples).subspan(at, kFrameSamples));
    clock.advance(std::chrono::milliseconds(20));
    auto step = encoder.mix_encode_step();
    EXPECT_TRUE(step.has_value());
    for (const auto& item : step->items) muxer.push_item(item, out);
  }
  // Speaking messages are left out; the binary ones joined in order form a complete Ogg Opus file.
  for (const auto& m : out) {
    if (const auto* b = std::get_if<BinaryMessage>(&m)) {
      s.bytes.insert(s.bytes.end(), b->bytes.begin(), b->bytes.end());
      ++s.binary_messages;
    }
  }
  return s;
}

TEST(EncodedStream, LibOggReadsEveryPageInOrder) {
  const Stream s = encode_tone();
  EXPECT_EQ(s.binary_messages, 2 + kChunks);
  const auto pages = testing::read_pages(s.bytes);
  ASSERT_EQ(pages.size(), 2 + kChunks);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].sequence, static_cast<long>(i));
    EXPECT_EQ(pages[i].serial, pages[0].serial);
    // Both headers stay at 0, and each data page adds 4800: page 2 ends at 4800 and page 31 at
    // 144000.
    EXPECT_EQ(pages[i].granule, i < 2 ? 0 : static_cast<std::int64_t>(4800 * (i - 1)));
  }
}

TEST(EncodedStream, DecodesBackToTheToneThroughLibOpusFile) {
  const Stream s = encode_tone();
  int err = 0;
  // libopusfile reads from this memory without copying it, so the stream must outlive the file
  // handle.
  OggOpusFile* file = op_open_memory(s.bytes.data(), s.bytes.size(), &err);
  ASSERT_NE(file, nullptr) << err;
  const OpusHead* head = op_head(file, -1);
  EXPECT_EQ(head->channel_count, 1);
  EXPECT_EQ(head->pre_skip, s.pre_skip);
  EXPECT_EQ(head->input_sample_rate, kSampleRate);
  EXPECT_STREQ(op_tags(file, -1)->vendor, codec_version().c_str());
  // The reader leaves the pre-skip out of the playable length, so it is taken off the 144000
  // encoded samples.
  EXPECT_EQ(op_pcm_total(file, -1), static_cast<ogg_int64_t>(kChunks * 4800 - s.pre_skip));

  std::vector<float> pcm;
  // 5760 samples are 120 ms at 48 kHz, the longest an Opus packet can last, so one mono packet
  // always fits.
  float buffer[5760];
  for (;;) {
    const int n = op_read_float(file, buffer, 5760, nullptr);
    // A negative result is a read error, and zero is the end of the stream.
    ASSERT_GE(n, 0);
    if (n == 0) break;
    pcm.insert(pcm.end(), buffer, buffer + n);
  }
  op_free(file);
  ASSERT_EQ(pcm.size(), kChunks * 4800 - s.pre_skip);

  // Past the encoder's start-up, the energy sits at 440 Hz.
  const std::vector<float> steady(pcm.begin() + 4800, pcm.end());
  // libopusfile always decodes at 48 kHz, whatever input rate the header names.
  const double at_tone = power_at(steady, 440, 48000);
  // The list includes 880 and 1320 Hz, the second and third harmonics, so a distorted tone would
  // fail too. A factor of 100 in power is 20 dB.
  for (const double other : {220.0, 330.0, 550.0, 880.0, 1320.0, 3000.0}) {
    EXPECT_GT(at_tone, 100 * power_at(steady, other, 48000)) << other;
  }
}

}  // namespace
}  // namespace vl::encode
