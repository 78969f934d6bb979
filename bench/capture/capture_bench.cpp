// CPU per second of audio of the capture data path (sample conversion, downmix, resampling to
// 16 kHz, quantising) for three device formats, against peers run on the same input in this run:
//   - the Opus encoder (16 kHz mono VOIP, 32 kbit/s, voice) on the same seconds of audio: the
//     conversion at 48 kHz stereo should cost at most a quarter of it;
//   - libsoxr (HQ) and libspeexdsp (quality 5) resampling the same 48 kHz mono frames that our
//     FFT converter takes, in the same 1024-frame calls, and libsoxr HQ the same at 44.1 kHz: our
//     converter should cost at most twice libsoxr HQ.
// Each figure is the best of several runs, in this thread's CPU time. `capture_bench [REPEAT]`: each
// run goes over its input REPEAT times (1 unless given), for a thread clock that counts in ticks
// of 10 ms or more (Windows', and Wine's).
//
// Quality, at 48 and 44.1 kHz for our converter and both peers: the largest gain deviation from
// 100 Hz to 7 kHz, the -3 dB edge, and the worst alias (everything a full-scale tone from 8.5 kHz
// up leaves in the 16 kHz output), measured by sine sweeps. Targets: within 0.1 dB, at most -85 dB.

#include <opus.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <numbers>
#include <string_view>
#include <utility>
#include <vector>

#include "response.hpp"
#include "vl/capture/resample.hpp"
#include "vl/capture/stream.hpp"
#include "vl/support/rounding.hpp"

namespace {

using namespace vl::capture;

constexpr int kSeconds = 30;
constexpr int kRuns = 5;
constexpr std::size_t kChunk = SampleRateConverter::kInputFrames;
int g_repeat = 1;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Best-of-kRuns CPU milliseconds per second of audio.
double best_ms_per_second(const std::function<void()>& run) {
  double best = 1e9;
  for (int r = 0; r < kRuns; ++r) {
    const double start = thread_cpu_seconds();
    for (int i = 0; i < g_repeat; ++i) run();
    best = std::min(best, thread_cpu_seconds() - start);
  }
  return best * 1000.0 / (kSeconds * g_repeat);
}

// A voice-like mono signal at `rate` in [-0.5, 0.5]: a gliding pitch with falling harmonics.
std::vector<float> voice_like(std::uint32_t rate) {
  std::vector<float> out(static_cast<std::size_t>(kSeconds) * rate);
  double phase = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    phase += 2 * std::numbers::pi * (140 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t)) / rate;
    double v = 0;
    for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / (h * 2.0);
    const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3 * t);
    out[i] = static_cast<float>(0.25 * envelope * v);
  }
  return out;
}

// The device's interleaved bytes: `mono` copied to every channel, written by `put`.
template <class T, class F>
std::vector<std::byte> interleave(const std::vector<float>& mono, int channels, F put) {
  std::vector<std::byte> out(mono.size() * static_cast<std::size_t>(channels) * sizeof(T));
  std::byte* at = out.data();
  for (float v : mono) {
    for (int c = 0; c < channels; ++c, at += sizeof(T)) {
      const T sample = put(v * (c % 2 ? 0.9f : 1.0f));
      std::memcpy(at, &sample, sizeof(T));
    }
  }
  return out;
}

// Feeds `bytes` to a fresh converter in 10 ms device buffers, as a capture thread would.
double conversion_cost(std::uint32_t rate, int channels, SampleFormat format, const std::vector<std::byte>& bytes) {
  const std::size_t buffer = (rate / 100) * static_cast<std::size_t>(channels) * sample_bytes(format);
  std::size_t delivered = 0;
  return best_ms_per_second([&] {
    CaptureEventSink sink([&delivered](CaptureEvent e) { delivered += std::get<Samples>(e).samples.size(); });
    CaptureConverter converter(static_cast<std::uint16_t>(channels), *make_converter(rate), sink, CaptureSource::Mic);
    for (std::size_t at = 0; at + buffer <= bytes.size(); at += buffer) {
      converter.convert_input({format, std::span(bytes.data() + at, buffer)});
    }
  });
}

long encoded_bytes = 0;  // kept so the encoder's work cannot be optimised away

double opus_cost(const std::vector<float>& mono16k) {
  std::vector<std::int16_t> pcm(mono16k.size());
  std::transform(mono16k.begin(), mono16k.end(), pcm.begin(), quantise);
  return best_ms_per_second([&] {
    int error = 0;
    OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
    opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    unsigned char packet[1500];
    for (std::size_t at = 0; at + 320 <= pcm.size(); at += 320) {
      encoded_bytes += opus_encode(enc, pcm.data() + at, 320, packet, 1500);
    }
    opus_encoder_destroy(enc);
  });
}

double fft_cost(const std::vector<float>& mono, std::uint32_t rate) {
  return best_ms_per_second([&] {
    auto converter = make_fft_converter(rate);
    for (std::size_t at = 0; at + kChunk <= mono.size(); at += kChunk) {
      (*converter)->process(std::span<const float, kChunk>(mono.data() + at, kChunk));
    }
  });
}

double soxr_cost(const std::vector<float>& mono, std::uint32_t rate) {
  std::vector<float> out(4 * kChunk);
  return best_ms_per_second([&] {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_t s = soxr_create(rate, 16000, 1, nullptr, &io, &q, nullptr);
    for (std::size_t at = 0; at + kChunk <= mono.size(); at += kChunk) {
      std::size_t idone = 0, odone = 0;
      soxr_process(s, mono.data() + at, kChunk, &idone, out.data(), out.size(), &odone);
    }
    soxr_delete(s);
  });
}

double speex_cost(const std::vector<float>& mono, std::uint32_t rate) {
  std::vector<float> out(4 * kChunk);
  return best_ms_per_second([&] {
    int error = 0;
    SpeexResamplerState* s = speex_resampler_init(1, rate, 16000, 5, &error);
    for (std::size_t at = 0; at + kChunk <= mono.size(); at += kChunk) {
      spx_uint32_t in_len = kChunk, out_len = static_cast<spx_uint32_t>(out.size());
      speex_resampler_process_float(s, 0, mono.data() + at, &in_len, out.data(), &out_len);
    }
    speex_resampler_destroy(s);
  });
}

// Whole signals through each converter, in the same 1024-frame calls.
std::vector<float> ours(std::uint32_t rate, const std::vector<float>& in) {
  auto converter = make_fft_converter(rate);
  std::vector<float> out;
  for (std::size_t at = 0; at + kChunk <= in.size(); at += kChunk) {
    auto got = (*converter)->process(std::span<const float, kChunk>(in.data() + at, kChunk));
    out.insert(out.end(), got.begin(), got.end());
  }
  return out;
}

std::vector<float> soxr_hq(std::uint32_t rate, const std::vector<float>& in) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
  soxr_t s = soxr_create(rate, 16000, 1, nullptr, &io, &q, nullptr);
  std::vector<float> out;
  std::vector<float> buffer(4 * kChunk);
  for (std::size_t at = 0; at + kChunk <= in.size(); at += kChunk) {
    std::size_t idone = 0, odone = 0;
    soxr_process(s, in.data() + at, kChunk, &idone, buffer.data(), buffer.size(), &odone);
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(odone));
  }
  soxr_delete(s);
  return out;
}

std::vector<float> speex_q5(std::uint32_t rate, const std::vector<float>& in) {
  int error = 0;
  SpeexResamplerState* s = speex_resampler_init(1, rate, 16000, 5, &error);
  std::vector<float> out;
  std::vector<float> buffer(4 * kChunk);
  for (std::size_t at = 0; at + kChunk <= in.size(); at += kChunk) {
    spx_uint32_t in_len = kChunk, out_len = static_cast<spx_uint32_t>(buffer.size());
    speex_resampler_process_float(s, 0, in.data() + at, &in_len, buffer.data(), &out_len);
    out.insert(out.end(), buffer.begin(), buffer.begin() + out_len);
  }
  speex_resampler_destroy(s);
  return out;
}

void print_quality(std::uint32_t rate) {
  using Convert = std::vector<float> (*)(std::uint32_t, const std::vector<float>&);
  const std::pair<const char*, Convert> converters[] = {
      {"ours", ours}, {"libsoxr HQ", soxr_hq}, {"libspeexdsp q5", speex_q5}};
  std::printf("quality at %.1f kHz (passband 100 Hz-7 kHz, aliases of full-scale tones from 8.5 kHz):\n", rate / 1000.0);
  for (const auto& [name, convert] : converters) {
    const testing::Resample resample = [rate, convert](const std::vector<float>& in) { return convert(rate, in); };
    const auto r = testing::measure_response(resample, {.rate = double(rate), .alias_step_hz = 10});
    std::printf("  %-15s passband max deviation %.4f dB, -3 dB edge %.0f Hz, worst alias %.1f dB (tone at %.0f Hz)\n",
                name, r.passband_deviation_db, r.edge_3db_hz, r.worst_alias_db, r.worst_alias_hz);
    if (std::string_view(name) == "ours") {
      std::printf("ratio: our %.1f kHz passband deviation / 0.1 dB target = %.3f\n", rate / 1000.0,
                  r.passband_deviation_db / 0.1);
      std::printf("  our worst alias at %.1f kHz lies %.1f dB under the -85 dB target\n", rate / 1000.0,
                  -85.0 - r.worst_alias_db);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_repeat = std::max(1, std::atoi(argv[1]));
  print_quality(48000);
  print_quality(44100);

  const auto m48 = voice_like(48000);
  const auto m441 = voice_like(44100);
  const auto m96 = voice_like(96000);
  const auto m16 = voice_like(16000);

  const auto f32_stereo = interleave<float>(m48, 2, [](float v) { return v; });
  const auto i16_stereo =
      interleave<std::int16_t>(m441, 2, [](float v) { return vl::round_to<std::int16_t>(v * 32767.0f); });
  const auto i24_six = interleave<std::int32_t>(
      m96, 6, [](float v) { return vl::round_to<std::int32_t>(v * 8388607.0f) * 256; });

  const double c48 = conversion_cost(48000, 2, SampleFormat::F32, f32_stereo);
  const double c441 = conversion_cost(44100, 2, SampleFormat::I16, i16_stereo);
  const double c96 = conversion_cost(96000, 6, SampleFormat::I24, i24_six);
  const double opus = opus_cost(m16);
  const double fft48 = fft_cost(m48, 48000);
  const double soxr48 = soxr_cost(m48, 48000);
  const double speex48 = speex_cost(m48, 48000);
  const double fft441 = fft_cost(m441, 44100);
  const double soxr441 = soxr_cost(m441, 44100);

  std::printf("CPU ms per second of audio (best of %d runs over %d s):\n", kRuns, kSeconds * g_repeat);
  std::printf("  conversion 48 kHz stereo f32:   %.3f\n", c48);
  std::printf("  conversion 44.1 kHz stereo i16: %.3f\n", c441);
  std::printf("  conversion 96 kHz 6-ch i24:     %.3f\n", c96);
  std::printf("  opus encoder, 16 kHz mono:      %.3f\n", opus);
  std::printf("  48 kHz mono resampling: ours %.3f, libsoxr HQ %.3f, libspeexdsp q5 %.3f\n", fft48, soxr48, speex48);
  std::printf("  44.1 kHz mono resampling: ours %.3f, libsoxr HQ %.3f\n", fft441, soxr441);
  std::printf("  (opus wrote %ld bytes)\n", encoded_bytes / (kRuns * g_repeat));
  std::printf("ratio: conversion 48k stereo f32 / opus encoder = %.3f (target <= 0.25)\n", c48 / opus);
  std::printf("ratio: conversion 44.1k stereo i16 / opus encoder = %.3f\n", c441 / opus);
  std::printf("ratio: conversion 96k 6-ch i24 / opus encoder = %.3f\n", c96 / opus);
  std::printf("ratio: our 48k resampler / libsoxr HQ = %.3f (target <= 2)\n", fft48 / soxr48);
  std::printf("ratio: our 48k resampler / libspeexdsp q5 = %.3f\n", fft48 / speex48);
  std::printf("ratio: our 44.1k resampler / libsoxr HQ = %.3f (target <= 2)\n", fft441 / soxr441);
  return 0;
}
