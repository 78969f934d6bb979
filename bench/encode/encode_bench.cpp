// CPU per second of audio of the whole encode path (rings, levels, speaker decision, mix, voice
// gate, Opus, Ogg pages and vad messages) against two peers run on the same audio in this run:
//   - libopus alone, encoding the very frames the path encodes, with the same settings;
//   - the opusenc process (Debian's opus-tools) on those frames as 16 kHz mono samples, 32 kbit/s,
//     speech, the library's default complexity.
// Each figure is the best of several runs, in CPU time (this thread's, or the child's rusage).

#include <opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numbers>
#include <string>
#include <vector>

#include "opusenc_peer.hpp"
#include "vl/encode/mix_encoder.hpp"
#include "vl/encode/ogg_muxer.hpp"

namespace {

using namespace vl::encode;

constexpr int kSeconds = 60;
constexpr int kRuns = 5;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A voice-like test signal: syllables of 150-400 ms with a gliding pitch of 100-220 Hz and a dozen
// falling harmonics, separated by pauses of faint noise. Deterministic for a given seed.
std::vector<std::int16_t> voice_like(int seconds, std::uint32_t seed, double gain) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(seconds) * kSampleRate);
  auto random = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
  };
  std::size_t i = 0;
  double phase = 0;
  while (i < out.size()) {
    const auto voiced = static_cast<std::size_t>((0.15 + 0.25 * random()) * kSampleRate);
    const double f0 = 100 + 120 * random();
    const double glide = (random() - 0.5) * 60;
    const double loudness = gain * (3000 + 5000 * random());
    for (std::size_t n = 0; n < voiced && i < out.size(); ++n, ++i) {
      const double t = static_cast<double>(n) / static_cast<double>(voiced);
      phase += 2 * std::numbers::pi * (f0 + glide * t) / kSampleRate;
      double v = 0;
      for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
      const double envelope = std::sin(std::numbers::pi * t);
      out[i] = static_cast<std::int16_t>(std::clamp(loudness * envelope * v + 40 * (random() - 0.5), -32768.0, 32767.0));
    }
    const auto pause = static_cast<std::size_t>((0.1 + 0.2 * random()) * kSampleRate);
    for (std::size_t n = 0; n < pause && i < out.size(); ++n, ++i) out[i] = static_cast<std::int16_t>(60 * (random() - 0.5));
  }
  return out;
}

// The heaviest case of the path: an answer window on a video call, where the student's microphone
// and the computer's sound (a second, quieter voice) are both taken, levelled, decided and mixed.
struct Input {
  std::vector<std::int16_t> mic = voice_like(kSeconds, 12345, 1.0);
  std::vector<std::int16_t> system = voice_like(kSeconds, 777, 0.3);
};

// Both sources deliver 20 ms batches and a step follows each batch, as on the pipeline thread.
template <class OnItems>
void drive(MixEncoder& encoder, vl::ManualClock& clock, const Input& input, OnItems on_items) {
  encoder.begin();
  for (std::size_t at = 0; at + kFrameSamples <= input.mic.size(); at += kFrameSamples) {
    clock.advance(std::chrono::milliseconds(20));
    for (const auto ring : {MixEncoder::Ring::Mic, MixEncoder::Ring::System}) {
      const auto& samples = ring == MixEncoder::Ring::Mic ? input.mic : input.system;
      encoder.push_samples(ring, std::span(samples).subspan(at, kFrameSamples));
      auto step = encoder.mix_encode_step();
      if (!step) std::exit(1);
      on_items(step->items);
    }
  }
}

// Keeps every frame it is given: the mixed audio the path encodes, for the peers to encode too.
class FrameTap final : public FrameEncoder {
 public:
  explicit FrameTap(std::vector<std::int16_t>& frames) : frames_(frames) {}
  int channels() const override { return 1; }
  int encode(std::span<const std::int16_t> pcm, int, std::span<std::uint8_t>) override {
    frames_.insert(frames_.end(), pcm.begin(), pcm.end());
    return 0;
  }

 private:
  std::vector<std::int16_t>& frames_;
};

std::vector<std::int16_t> mixed_frames(const Input& input) {
  std::vector<std::int16_t> frames;
  vl::ManualClock clock;
  MixEncoder encoder(MonotonicClock(clock), std::make_unique<EnergyGate>(), SourceMode::Both,
                     std::make_unique<FrameTap>(frames), make_audio_clock());
  drive(encoder, clock, input, [](const std::vector<EncodedItem>&) {});
  return frames;
}

// Every message is dropped once built, as if sent.
double encode_path_seconds(const Input& input, std::size_t& bytes_out) {
  auto created = create_voice_encoder();
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().c_str());
    std::exit(1);
  }
  vl::ManualClock clock;
  MixEncoder encoder(MonotonicClock(clock), std::make_unique<EnergyGate>(), SourceMode::Both,
                     std::move(created->encoder), make_audio_clock());
  OggMuxer muxer(codec_version(), kSampleRate, created->pre_skip(), 0);
  std::vector<OutgoingMessage> out;
  bytes_out = 0;

  const double start = thread_cpu_seconds();
  drive(encoder, clock, input, [&](const std::vector<EncodedItem>& items) {
    for (const auto& item : items) muxer.push_item(item, out);
    for (const auto& m : out) {
      if (const auto* b = std::get_if<BinaryMessage>(&m)) bytes_out += b->bytes.size();
    }
    out.clear();
  });
  return thread_cpu_seconds() - start;
}

double libopus_alone_seconds(const std::vector<std::int16_t>& samples, std::size_t& bytes_out) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(static_cast<opus_int32>(kSampleRate), 1, OPUS_APPLICATION_VOIP, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
  opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  unsigned char packet[kMaxPacketBytes];
  bytes_out = 0;
  const double start = thread_cpu_seconds();
  for (std::size_t at = 0; at + kFrameSamples <= samples.size(); at += kFrameSamples) {
    const int n = opus_encode(enc, samples.data() + at, static_cast<int>(kFrameSamples), packet, sizeof packet);
    if (n < 0) std::exit(1);
    bytes_out += static_cast<std::size_t>(n);
  }
  const double spent = thread_cpu_seconds() - start;
  opus_encoder_destroy(enc);
  return spent;
}

int default_complexity() {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(static_cast<opus_int32>(kSampleRate), 1, OPUS_APPLICATION_VOIP, &err);
  opus_int32 complexity = 0;
  opus_encoder_ctl(enc, OPUS_GET_COMPLEXITY(&complexity));
  opus_encoder_destroy(enc);
  return complexity;
}

double ms_per_audio_second(double cpu_seconds) { return cpu_seconds * 1000 / kSeconds; }

}  // namespace

int main() {
  const Input input;
  const auto frames = mixed_frames(input);  // the same frames for both peers
  double ours = 1e9, alone = 1e9;
  std::size_t our_bytes = 0, alone_bytes = 0;
  encode_path_seconds(input, our_bytes);  // warm-up
  for (int run = 0; run < kRuns; ++run) {
    alone = std::min(alone, libopus_alone_seconds(frames, alone_bytes));
    ours = std::min(ours, encode_path_seconds(input, our_bytes));
  }
  std::printf("encode path:   %.2f ms CPU per s of audio, both sources mixed (%zu bytes of Ogg)\n",
              ms_per_audio_second(ours), our_bytes);
  std::printf("libopus alone: %.2f ms CPU per s of audio on the same frames (%zu bytes of packets)\n",
              ms_per_audio_second(alone), alone_bytes);
  std::printf("ratio: encode path / libopus alone, CPU per s of audio: %.3fx (target <= 1.1x)\n", ours / alone);

  const int complexity = default_complexity();
  const auto peer = best_opusenc_seconds(frames, complexity, kRuns);
  if (!peer) {
    std::printf("ratio: encode path / opusenc process: not measured (%s)\n", peer.error().c_str());
    return 0;
  }
  std::printf("opusenc:       %.2f ms CPU per s of audio (complexity %d, whole process)\n", ms_per_audio_second(*peer),
              complexity);
  std::printf("ratio: encode path / opusenc process, CPU per s of audio: %.3fx (target <= 1.0x)\n", ours / *peer);
  return 0;
}
