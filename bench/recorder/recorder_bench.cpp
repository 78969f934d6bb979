// recorder_bench: what a recording costs beyond its encoder. Both runs encode the same 60 s of a
// voice-like tone with the real Opus encoder on virtual time; the recording run also passes every
// batch through the capture sink, the pipeline channel and thread, and a session queue read by
// another thread, as a recording does.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>
#include <vector>

#include "vl/encode/mix_encoder.hpp"
#include "vl/encode/voice_gate.hpp"
#include "vl/recorder/events.hpp"
#include "vl/recorder/pipeline.hpp"

namespace {

using namespace vl;
using namespace std::chrono_literals;

constexpr int kSeconds = 60;
constexpr int kBatchesPerChunk = 10;  // 10 ms device buffers, as a capture device delivers them
constexpr int kBatches = kSeconds * 100;

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<std::int16_t> batch(int index) {
  std::vector<std::int16_t> s(160);
  for (std::size_t i = 0; i < s.size(); ++i) {
    double t = static_cast<double>(static_cast<std::size_t>(index) * 160 + i) / 16000.0;
    double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 0.5 * t);
    s[i] = static_cast<std::int16_t>(9000 * envelope * std::sin(2 * std::numbers::pi * 440 * t));
  }
  return s;
}

encode::MixEncoder make_encoder(const Clock& clock) {
  auto voice = encode::create_voice_encoder();
  if (!voice) std::abort();
  return encode::MixEncoder(encode::MonotonicClock(clock), std::make_unique<encode::EnergyGate>(),
                            encode::SourceMode::Mic, std::move(voice->encoder), encode::make_audio_clock());
}

double encoder_alone(const std::vector<std::vector<std::int16_t>>& audio) {
  ManualClock clock;
  auto encoder = make_encoder(clock);
  encoder.begin();
  std::size_t packets = 0;
  double start = cpu_seconds();
  for (const auto& b : audio) {
    clock.advance(10ms);
    encoder.push_samples(encode::MixEncoder::Ring::Mic, b);
    auto out = encoder.mix_encode_step();
    if (out) packets += out->items.size();
  }
  double spent = cpu_seconds() - start;
  if (packets == 0) std::abort();
  return spent;
}

// The session queue: the pipeline's output on a channel, read by a thread of its own that notes
// when each chunk arrived.
struct QueueOutput final : recorder::PipelineOutput {
  Sender<encode::EncodedItem> items;
  explicit QueueOutput(Sender<encode::EncodedItem> tx) : items(std::move(tx)) {}
  bool send_item(encode::EncodedItem item) override { return items.send(std::move(item)); }
  bool send_self_speech(const recorder::SelfSpeechSpan&) override { return true; }
  bool send_end_of_audio() override {
    items = Sender<encode::EncodedItem>();
    return true;
  }
};

struct RecordingRun {
  double cpu = 0;
  // Per chunk: from the arrival of the batch that completes it to the chunk on the queue.
  std::vector<double> latency_ms;
};

RecordingRun recording(const std::vector<std::vector<std::int16_t>>& audio) {
  ManualClock clock;
  auto [pipe_tx, pipe_rx] = make_channel<recorder::PipelineMessage>();
  auto [item_tx, item_rx] = make_channel<encode::EncodedItem>();
  const std::size_t chunks = audio.size() / kBatchesPerChunk;
  std::vector<std::chrono::steady_clock::time_point> arrived(chunks), written(chunks);
  auto [done_tx, done_rx] = make_channel<int>();

  std::thread session([&, rx = std::move(item_rx), done = std::move(done_tx)]() mutable {
    while (auto item = rx.recv()) {
      if (auto* a = std::get_if<encode::Audio>(&*item)) {
        auto k = static_cast<std::size_t>(a->start_ms / 100);
        if (k < written.size()) written[k] = std::chrono::steady_clock::now();
        done.send(0);
      }
    }
  });
  recorder::PipelineState state{make_encoder(clock), encode::SourceMode::Mic, std::make_unique<QueueOutput>(item_tx),
                                [](std::string_view, std::string) {}};
  recorder::start_pipeline(state);  // the timeline starts now, before the first batch
  item_tx = Sender<encode::EncodedItem>();
  std::thread pipeline(recorder::run_pipeline, std::move(state), std::move(pipe_rx));
  auto sink = recorder::make_capture_sink([](std::string_view, std::string) {}, pipe_tx, std::nullopt);
  pipe_tx = Sender<recorder::PipelineMessage>();

  double start = cpu_seconds();
  for (std::size_t b = 0; b < audio.size(); ++b) {
    clock.advance(10ms);
    const bool completes_chunk = (b + 1) % kBatchesPerChunk == 0;
    if (completes_chunk) arrived[b / kBatchesPerChunk] = std::chrono::steady_clock::now();
    sink(capture::Samples{capture::CaptureSource::Mic, audio[b]});
    // As on a live device, the next buffer comes after the chunk is out; waiting blocks, so it
    // spends no CPU.
    if (completes_chunk) done_rx.recv();
  }
  sink = capture::CaptureEventSink();
  pipeline.join();
  session.join();
  RecordingRun run;
  run.cpu = cpu_seconds() - start;
  for (std::size_t k = 0; k < chunks; ++k) {
    run.latency_ms.push_back(std::chrono::duration<double, std::milli>(written[k] - arrived[k]).count());
  }
  return run;
}

}  // namespace

int main() {
  std::vector<std::vector<std::int16_t>> audio;
  for (int i = 0; i < kBatches; ++i) audio.push_back(batch(i));

  // The best of three runs of each, so that a busy machine does not decide the ratio.
  double alone = 1e9, whole = 1e9;
  std::vector<double> latency;
  for (int round = 0; round < 3; ++round) {
    alone = std::min(alone, encoder_alone(audio));
    auto run = recording(audio);
    if (run.cpu < whole) {
      whole = run.cpu;
      latency = run.latency_ms;
    }
  }
  std::sort(latency.begin(), latency.end());
  double p99 = latency[latency.size() * 99 / 100];
  std::printf("encoder alone: %.2f ms CPU per second of audio\n", alone * 1000 / kSeconds);
  std::printf("recording path: %.2f ms CPU per second of audio\n", whole * 1000 / kSeconds);
  std::printf("ratio: recording path / encoder alone = %.3f (target <= 1.3)\n", whole / alone);
  // A sample waits at most one chunk (100 ms) for its chunk to be complete, then this long.
  std::printf("pipeline latency p99, chunk complete to chunk on the session queue: %.3f ms\n", p99);
  std::printf("ratio: sample to its chunk on the session queue, p99 / 120 ms target = %.3f (100 ms chunk floor "
              "included)\n",
              (100.0 + p99) / 120.0);
  return 0;
}
