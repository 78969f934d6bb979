// CPU per second of audio of the whole encode path (rings, levels, speaker decision, mix, voice
// gate, Opus, Ogg pages and vad messages) against two peers run on the same audio in this run:
//   - libopus alone, encoding the very frames the path encodes, with the same settings;
//   - the opusenc process (Debian's opus-tools) on those frames as 16 kHz mono samples, 32 kbit/s,
//     speech, the library's default complexity.
// Each figure is the best of several runs, in CPU time (this thread's, or the child's rusage).

#include <opus.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numbers>
#include <string>
#include <vector>

#include "vl/encode/mix_encoder.hpp"
#include "vl/encode/ogg_muxer.hpp"

extern char** environ;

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

// The child's user and system CPU for one opusenc run over the raw file, or a negative value when
// it cannot be run.
double opusenc_seconds(const std::string& raw_path, int complexity) {
  const std::string comp = std::to_string(complexity);
  std::vector<std::string> args{"opusenc", "--quiet", "--raw", "--raw-bits", "16", "--raw-rate", "16000",
                                "--raw-chan", "1", "--bitrate", "32", "--speech", "--comp", comp,
                                raw_path, "/dev/null"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "opusenc", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string write_raw(const std::vector<std::int16_t>& samples) {
  char path[] = "/tmp/encode_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  const auto* bytes = reinterpret_cast<const char*>(samples.data());
  std::size_t left = samples.size() * sizeof(std::int16_t);
  while (left > 0) {
    const ssize_t n = write(fd, bytes, left);
    if (n <= 0) break;
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  close(fd);
  return path;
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
  const std::string raw = write_raw(frames);
  double peer = 1e9;
  for (int run = 0; run < kRuns && !raw.empty(); ++run) {
    const double s = opusenc_seconds(raw, complexity);
    if (s < 0) {
      peer = -1;
      break;
    }
    peer = std::min(peer, s);
  }
  if (!raw.empty()) unlink(raw.c_str());
  if (raw.empty() || peer < 0) {
    std::printf("ratio: encode path / opusenc process: not measured (opusenc could not be run)\n");
    return 0;
  }
  std::printf("opusenc:       %.2f ms CPU per s of audio (complexity %d, whole process)\n", ms_per_audio_second(peer),
              complexity);
  std::printf("ratio: encode path / opusenc process, CPU per s of audio: %.3fx (target <= 1.0x)\n", ours / peer);
  return 0;
}
