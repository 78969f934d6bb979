// recorder_bench: what a whole recording costs beyond its encoder, and how long a sample takes from
// the capture callback to the service.
//
// One recording takes the real road: capture_start with the fake device layer (48 kHz stereo float
// in 10 ms buffers, fed at a device's pace on the steady clock) under the real capture supervisor,
// the capture conversion, the pipeline thread with the real Opus encoder, and the real session
// client writing Ogg pages over ws:// to the loopback session service of tests/support; keep-awake
// and shortcuts are fakes. 30 s of speech-like audio.
//
// CPU: read from thread CPU clocks while the audio flows. The recording's share is the time spent
// inside its capture callbacks (conversion and capture sink), in the "vl-" threads it starts
// (capture supervisor, pipeline, keep-awake) and in the thread that runs the session task and its
// event forwarder; the service's threads and the fake device's own threads are left out. The peer
// is the encoder alone (mix encoder, voice gate, Opus) on the same 16 kHz batches, on a thread of
// its own in the same run, woken by the capture callback as often as the pipeline thread is. Three
// recordings run one after another; the figure is the median of their ratios.
//
// Latency: the service notes when each Ogg page arrives. Afterwards the pages are decoded and each
// chunk is lined up against the audio that went in, which tells which input samples it carried; a
// sample's latency runs from the callback that handed in its buffer to the arrival of its page.
// That time is split three ways: until the first batch that could cut the sample's chunk reached
// the capture callback (what the chunking itself costs, with every thread woken at once), then until
// the pipeline handed the encoded chunk to the session client, then until its page reached the
// service. The chunks' due instants come from the audio timeline the pipeline publishes.

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <opus/opus.h>

#include "event_log.hpp"
#include "fake_main.hpp"
#include "vl/capture/fake/fake_layer.hpp"
#include "vl/capture/resample.hpp"
#include "vl/capture/stream.hpp"
#include "vl/encode/mix_encoder.hpp"
#include "vl/encode/voice_gate.hpp"
#include "vl/platform/fake/fake_keep_awake.hpp"
#include "vl/platform/fake/fake_shortcuts.hpp"
#include "vl/recorder/live_session.hpp"
#include "vl/recorder/start.hpp"
#include "vl/testing/session_service.hpp"

namespace {

using namespace vl;
using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;
using vl::testing::Peer;
using vl::testing::Received;

constexpr std::size_t kBufferFrames = 480;     // 10 ms at 48 kHz, as a capture device delivers them
constexpr std::size_t kBufferSamples = 160;    // the same 10 ms at 16 kHz
constexpr std::size_t kBuffersPerChunk = 10;
constexpr std::size_t kPacketsPerChunk = 5;
constexpr std::size_t kPacketSamples = 320;    // 20 ms at 16 kHz
constexpr std::size_t kChunkSamples = 1600;
constexpr int kSeconds = 30;
constexpr int kRuns = 3;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "recorder_bench: %s\n", what.c_str());
  std::exit(1);
}

double seconds(const timespec& ts) { return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9; }

double own_thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return seconds(ts);
}

// The CPU clock of any thread of this process by its kernel id: the id pthread_getcpuclockid would
// give (the kernel's per-thread scheduler clock), for threads the bench holds no handle of.
double thread_cpu(pid_t tid) {
  const auto id = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) return 0;
  return seconds(ts);
}

pid_t current_tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// ---- The audio ----

// Speech-like noise: white noise low-passed to about 3 kHz under a syllable-rate envelope, as 10 ms
// buffers of 48 kHz stereo float. Unlike a tone, noise matches itself at one offset only, which the
// latency run needs to tell where each chunk's audio came from.
std::vector<std::vector<std::byte>> device_audio(int duration_s) {
  std::mt19937 rng(7);
  std::normal_distribution<float> white(0.0f, 1.0f);
  std::vector<std::vector<std::byte>> buffers(static_cast<std::size_t>(duration_s) * 100);
  std::vector<float> frames(kBufferFrames * 2);
  float low1 = 0, low2 = 0;
  std::size_t frame = 0;
  for (auto& buffer : buffers) {
    for (std::size_t i = 0; i < kBufferFrames; ++i, ++frame) {
      low1 += 0.35f * (white(rng) - low1);
      low2 += 0.35f * (low1 - low2);
      const double t = static_cast<double>(frame) / 48000.0;
      const double envelope = 0.65 + 0.35 * std::sin(2 * std::numbers::pi * 3 * t);
      frames[2 * i] = frames[2 * i + 1] = static_cast<float>(0.6 * envelope * low2);
    }
    buffer = capture::fake::to_bytes(std::span<const float>(frames));
  }
  return buffers;
}

// The 16 kHz batch the recording's capture conversion makes of each buffer (empty when the buffer
// completed no block of the converter), by the same conversion code.
std::vector<std::vector<std::int16_t>> converted(const std::vector<std::vector<std::byte>>& buffers) {
  auto resampler = capture::make_converter(48000);
  if (!resampler) fail("converter: " + resampler.error());
  std::vector<std::vector<std::int16_t>> out(buffers.size());
  std::vector<std::int16_t>* target = nullptr;
  capture::CaptureConverter converter(2, std::move(*resampler), capture::CaptureEventSink([&](capture::CaptureEvent e) {
                                        if (auto* s = std::get_if<capture::Samples>(&e)) *target = std::move(s->samples);
                                      }),
                                      capture::CaptureSource::Mic);
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    target = &out[i];
    converter.convert_input(capture::BufferView{capture::SampleFormat::F32, buffers[i]});
  }
  return out;
}

// The chunks due once buffer `index` has arrived, on a timeline that moves 10 ms a buffer.
std::size_t chunks_due_after(std::size_t index) { return (index + 1) / kBuffersPerChunk; }

// The last buffer that gave a batch.
std::size_t last_batch(const std::vector<std::vector<std::int16_t>>& batches) {
  for (std::size_t i = batches.size(); i-- > 0;) {
    if (!batches[i].empty()) return i;
  }
  fail("no buffer gave a batch");
}

// The chunks built by the last step, the one of the last buffer that gave a batch.
std::size_t chunks_built(const std::vector<std::vector<std::int16_t>>& batches) {
  return chunks_due_after(last_batch(batches));
}

// ---- The pace ----

// A buffer every 10 ms and a third of a microsecond: a device whose clock runs 333 ppm slow
// against the system's (real ones drift too, mostly by less). Over the run the buffers' phase
// against the 100 ms chunk grid sweeps one whole buffer, so the latency figures cover every phase
// and not only the one that the run happened to start with.
constexpr std::chrono::nanoseconds kBufferPeriod{10'003'333};

// ---- The peer: the encoder alone ----

// The mix encoder (voice gate, Opus) on the same batches, on a thread of its own in the same run.
// The recording's capture callback wakes it through a channel after each buffer that gives a batch,
// as the capture sink wakes the pipeline thread, and it runs one step per batch as the pipeline
// does, on a timeline that moves 10 ms a buffer.
class EncoderAlone {
 public:
  EncoderAlone(const std::vector<std::vector<std::int16_t>>& batches, Receiver<std::size_t> wakes)
      : thread_([this, &batches, wakes = std::move(wakes)]() mutable { cpu_ = run(batches, wakes); }) {}
  // The thread's CPU seconds, once it has encoded every batch.
  double join() {
    thread_.join();
    return cpu_;
  }

 private:
  static double run(const std::vector<std::vector<std::int16_t>>& batches, Receiver<std::size_t>& wakes) {
    ManualClock clock;
    auto voice = encode::create_voice_encoder();
    if (!voice) fail(voice.error());
    encode::MixEncoder encoder(encode::MonotonicClock(clock), std::make_unique<encode::EnergyGate>(),
                               encode::SourceMode::Mic, std::move(voice->encoder), encode::make_audio_clock());
    encoder.begin();
    std::size_t audio = 0;
    std::size_t buffers = 0;  // on the timeline so far
    const std::size_t last = last_batch(batches);
    const double cpu_start = own_thread_cpu();
    for (bool done = false; !done;) {
      const auto woken = wakes.recv();
      if (!woken) fail("the capture callback stopped before the last batch");
      const std::size_t i = *woken;
      done = i == last;
      clock.advance(static_cast<long>(i + 1 - buffers) * 10ms);
      buffers = i + 1;
      encoder.push_samples(encode::MixEncoder::Ring::Mic, batches[i]);
      auto out = encoder.mix_encode_step();
      if (!out) fail("encoder step failed");
      audio += static_cast<std::size_t>(std::count_if(out->items.begin(), out->items.end(), [](const auto& item) {
        return std::holds_alternative<encode::Audio>(item);
      }));
    }
    const double spent = own_thread_cpu() - cpu_start;
    if (audio != chunks_built(batches)) fail("the encoder alone missed chunks");
    return spent;
  }

  double cpu_ = 0;
  std::thread thread_;
};

// ---- The capture callbacks, timed ----

// When each buffer reached the recording's capture callback, and the CPU spent inside it. The
// thread CPU clock is read by a system call, whose own time would count towards the callback: each
// callback reads it twice before it runs as well, and what such a pair of reads costs is taken off.
struct CallbackLog {
  std::mutex mu;
  std::vector<SteadyTime> arrived;  // in delivery order
  std::vector<double> spent;        // the callback with one clock read's time, in delivery order
  std::vector<double> reads;        // one clock read's time, measured just before each callback
  std::vector<bool> gives_batch;    // by buffer index: whether the pipeline gets a batch of it
  std::size_t batches_seen = 0;
  // The fake device's threads, which run the callbacks; they inherit the name of the capture
  // supervisor that starts them, but their own work stands for the audio system's.
  std::set<pid_t> device_threads;
  Sender<std::size_t> wake_peer;  // told the index of each buffer that gives a batch

  bool gives_batch_at(std::size_t index) const { return index < gives_batch.size() && gives_batch[index]; }
  // Notes a buffer's arrival: its index, and whether the peer is woken before the callback runs
  // rather than after it. Of two threads woken one after the other, how fast each runs its step
  // was seen to depend on its place (by up to a tenth of the ratio, on a virtual machine); the
  // peer takes either place in turn, so that neither side has one of them throughout.
  std::pair<std::size_t, bool> next(SteadyTime at) {
    std::lock_guard g(mu);
    const std::size_t index = arrived.size();
    arrived.push_back(at);
    if (!gives_batch_at(index)) return {index, false};
    return {index, batches_seen++ % 2 == 0};
  }
  // The callbacks' CPU seconds, the median pair of reads taken off each.
  double cpu() const {
    if (reads.empty()) return 0;
    std::vector<double> r = reads;
    std::nth_element(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(r.size() / 2), r.end());
    return with_reads() - r[r.size() / 2] * static_cast<double>(spent.size());
  }
  // What was taken off, in CPU seconds.
  double reads_cpu() const { return with_reads() - cpu(); }

 private:
  double with_reads() const {
    double sum = 0;
    for (double s : spent) sum += s;
    return sum;
  }
};

class TimedDevice final : public capture::Device {
 public:
  TimedDevice(std::shared_ptr<capture::Device> inner, CallbackLog& log) : inner_(std::move(inner)), log_(&log) {}
  capture::DataFlow flow() const override { return inner_->flow(); }
  std::string name() const override { return inner_->name(); }
  std::optional<std::string> endpoint_id() const override { return inner_->endpoint_id(); }
  std::expected<bool, std::string> on_hd_audio_bus() const override { return inner_->on_hd_audio_bus(); }
  std::expected<capture::DeviceFormat, std::string> default_format() const override {
    return inner_->default_format();
  }
  std::expected<std::unique_ptr<capture::Stream>, std::string> build_input_stream(
      const capture::DeviceFormat& format, capture::DataCallback on_data, capture::ErrorCallback on_error) override {
    return inner_->build_input_stream(
        format,
        [log = log_, on_data = std::move(on_data)](const capture::BufferView& buffer) mutable {
          const SteadyTime at = std::chrono::steady_clock::now();
          const auto [index, peer_first] = log->next(at);
          if (peer_first) log->wake_peer.send(index);
          const double first = own_thread_cpu();
          const double before = own_thread_cpu();
          on_data(buffer);
          const double spent = own_thread_cpu() - before;
          std::lock_guard g(log->mu);
          log->device_threads.insert(current_tid());
          if (log->gives_batch_at(index) && !peer_first) log->wake_peer.send(index);
          log->spent.push_back(spent);
          log->reads.push_back(before - first);
        },
        std::move(on_error));
  }

 private:
  std::shared_ptr<capture::Device> inner_;
  CallbackLog* log_;
};

class TimedLayer final : public capture::DeviceLayer {
 public:
  TimedLayer(capture::DeviceLayer& inner, CallbackLog& log) : inner_(&inner), log_(&log) {}
  std::expected<std::vector<std::shared_ptr<capture::Device>>, std::string> input_devices() override {
    auto devices = inner_->input_devices();
    if (devices) {
      for (auto& d : *devices) d = wrap(std::move(d));
    }
    return devices;
  }
  std::shared_ptr<capture::Device> default_input() override { return wrap(inner_->default_input()); }
  std::shared_ptr<capture::Device> default_output() override { return wrap(inner_->default_output()); }

 private:
  std::shared_ptr<capture::Device> wrap(std::shared_ptr<capture::Device> device) {
    if (!device) return device;
    return std::make_shared<TimedDevice>(std::move(device), *log_);
  }
  capture::DeviceLayer* inner_;
  CallbackLog* log_;
};

// ---- The pipeline's side, timed ----

// When the pipeline handed each encoded chunk to the session client, in chunk order, and where the
// audio timeline began. Each step publishes the whole milliseconds elapsed on the timeline just
// before it hands its chunks on, so a handoff less that reading is never before the timeline's zero
// and, over many chunks, comes within microseconds of it.
struct Handoffs {
  std::mutex mu;
  std::vector<SteadyTime> audio;
  std::optional<SteadyTime> zero;
};

class TimedOutput final : public recorder::PipelineOutput {
 public:
  TimedOutput(std::unique_ptr<recorder::PipelineOutput> inner, encode::AudioClock audio_clock, Handoffs& log)
      : inner_(std::move(inner)), audio_clock_(std::move(audio_clock)), log_(&log) {}
  bool send_item(encode::EncodedItem item) override {
    if (std::holds_alternative<encode::Audio>(item)) {
      const SteadyTime at = std::chrono::steady_clock::now();
      const SteadyTime zero = at - std::chrono::milliseconds(audio_clock_->load());
      std::lock_guard g(log_->mu);
      log_->audio.push_back(at);
      if (!log_->zero || zero < *log_->zero) log_->zero = zero;
    }
    return inner_->send_item(std::move(item));
  }
  bool send_self_speech(const recorder::SelfSpeechSpan& span) override { return inner_->send_self_speech(span); }
  bool send_end_of_audio() override { return inner_->send_end_of_audio(); }

 private:
  std::unique_ptr<recorder::PipelineOutput> inner_;
  encode::AudioClock audio_clock_;
  Handoffs* log_;
};

// ---- What the service received ----

// One binary message as the service read it off the socket.
struct PageMessage {
  SteadyTime at;
  std::string bytes;
};

// The packets of an Ogg stream, message by message, each with the arrival of the message that
// completed it.
class OggPackets {
 public:
  void feed(const PageMessage& message) {
    const auto* p = reinterpret_cast<const unsigned char*>(message.bytes.data());
    const std::size_t size = message.bytes.size();
    std::size_t pos = 0;
    while (pos + 27 <= size && std::equal(p + pos, p + pos + 4, "OggS")) {
      const std::size_t segments = p[pos + 26];
      std::size_t body = pos + 27 + segments;
      for (std::size_t s = 0; s < segments && body <= size; ++s) {
        const std::size_t lace = p[pos + 27 + s];
        partial_.insert(partial_.end(), p + body, p + std::min(size, body + lace));
        body += lace;
        if (lace < 255) {
          packets_.push_back(std::move(partial_));
          partial_.clear();
          arrived_.push_back(message.at);
        }
      }
      pos = body;
    }
  }
  // Packets after OpusHead and OpusTags.
  std::size_t audio_packets() const { return packets_.size() < 2 ? 0 : packets_.size() - 2; }
  const std::vector<unsigned char>& audio(std::size_t i) const { return packets_[i + 2]; }
  SteadyTime audio_arrival(std::size_t i) const { return arrived_[i + 2]; }
  // The pre-skip from OpusHead, at 48 kHz.
  unsigned pre_skip() const {
    if (packets_.empty() || packets_[0].size() < 12) fail("no OpusHead");
    return packets_[0][10] | (packets_[0][11] << 8);
  }

 private:
  std::vector<std::vector<unsigned char>> packets_;
  std::vector<SteadyTime> arrived_;
  std::vector<unsigned char> partial_;
};

// ---- One recording against the loopback service ----

class Recording {
 public:
  Recording() : work_(io_.get_executor()), devices_(steady_clock()), timed_(devices_, callbacks_) {
    auto [tid_tx, tid_rx] = make_channel<pid_t>();
    io_thread_ = std::thread([this, tx = std::move(tid_tx)] {
      tx.send(current_tid());
      io_.run();
    });
    session_tid_ = *tid_rx.recv();

    capture::fake::DeviceDescription mic;
    mic.id = "mic1";
    mic.name = "Mic One";
    devices_.add(mic);
    devices_.set_default_input("mic1");

    auto [page_tx, page_rx] = make_channel<PageMessage>();
    auto [ready_tx, ready_rx] = make_channel<bool>();
    pages_ = std::move(page_rx);
    ready_ = std::move(ready_rx);
    vl::testing::Script script;
    script.run = [pages = page_tx, ready = ready_tx](Peer& p) {
      if (!p.expect_hello(10s)) {
        ready.send(false);
        return;
      }
      p.send_state("source", "S", 0);
      ready.send(true);
      while (auto r = p.next(60s)) {
        if (r->kind == Received::Kind::Binary) {
          pages.send(PageMessage{r->at, std::move(r->data)});
        } else if (r->kind == Received::Kind::Text && r->data.find(R"("type":"stop")") != std::string::npos) {
          p.send_text(R"({"type":"ended","reason":"stopped"})");
          p.close(1000, "");
          return;
        } else if (r->kind == Received::Kind::End || r->kind == Received::Kind::Close) {
          return;
        }
      }
    };
    service_.add(script);

    services_.emit = log_.emitter();
    services_.devices = &timed_;
    services_.keep_awake = &awake_;
    services_.keys = &keys_;
    services_.open_session = [open = recorder::live_session(io_.get_executor()),
                              handoffs = &handoffs_](client::TransportConfig config) {
      encode::AudioClock audio_clock = config.audio_clock;
      auto ends = open(std::move(config));
      if (ends) {
        ends->output = std::make_unique<TimedOutput>(std::move(ends->output), std::move(audio_clock), *handoffs);
      }
      return ends;
    };
    host_.emit = log_.emitter();
    host_.post_to_main = [this](std::move_only_function<void()> w) { return main_.post(std::move(w)); };
    host_.run_blocking = [](recorder::BlockingStart start) { return start(); };
    host_.spawn = recorder::default_thread_spawner();
    host_.keys = &keys_;
  }
  ~Recording() {
    work_.reset();
    io_thread_.join();
  }

  // capture_start, then waits until the service has said hello back.
  void start() {
    recorder::CaptureOptions options;
    options.session_url = "ws://127.0.0.1:" + std::to_string(service_.port()) + "/v1/session";
    options.session_token = "T";
    options.lecture_id = "L";
    options.session_id = "S";
    if (auto started = recorder::start_capture_command(host_, state_, services_, options); !started) {
      fail("capture_start: " + started.error());
    }
    auto ready = ready_.recv_until(steady_clock().now() + 10s, steady_clock());
    if (!ready || !*ready) fail("the session never became live");
  }
  void feed(const std::vector<std::byte>& buffer) { devices_.feed("mic1", capture::SampleFormat::F32, buffer); }
  // Waits until the service has received at least `chunks` chunks of audio.
  void wait_chunks(std::size_t chunks) {
    while (ogg_.audio_packets() < chunks * kPacketsPerChunk) {
      auto message = pages_.recv_until(steady_clock().now() + 10s, steady_clock());
      if (!message) fail("chunk " + std::to_string(chunks) + " never reached the service");
      ogg_.feed(*message);
    }
  }
  // capture_stop, and waits for "idle".
  void stop() {
    if (auto stopped = recorder::capture_stop(host_, state_); !stopped) fail("capture_stop: " + stopped.error());
    if (!log_.wait_for_line(R"("status":"idle")", 20s)) fail("the recording never ended");
    while (auto message = pages_.try_recv()) ogg_.feed(*message);
  }

  // The CPU seconds so far of the threads that may be the recording's: the "vl-" ones and the
  // session task's, by thread id.
  struct ThreadCpu {
    std::string name;
    double seconds = 0;
  };
  std::map<pid_t, ThreadCpu> threads() const {
    std::map<pid_t, ThreadCpu> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
      const auto tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
      std::string name;
      std::getline(std::ifstream(entry.path() / "comm"), name);
      if (tid == session_tid_) name = "session task";
      if (name.starts_with("vl-") || tid == session_tid_) out[tid] = {name, thread_cpu(tid)};
    }
    return out;
  }
  // The recording's CPU seconds between two readings, by part: its threads by name (the fake
  // device's left out) and the time inside its capture callbacks.
  std::map<std::string, double> spent(const std::map<pid_t, ThreadCpu>& before,
                                      const std::map<pid_t, ThreadCpu>& after) {
    std::lock_guard g(callbacks_.mu);
    std::map<std::string, double> out;
    for (const auto& [tid, now] : after) {
      if (callbacks_.device_threads.contains(tid)) continue;
      const auto was = before.find(tid);
      out[now.name] += now.seconds - (was == before.end() ? 0.0 : was->second.seconds);
    }
    out["capture callbacks"] = callbacks_.cpu();
    return out;
  }
  // The peer hears of every buffer that gives a batch from now on.
  Receiver<std::size_t> tap(const std::vector<std::vector<std::int16_t>>& batches) {
    auto [tx, rx] = make_channel<std::size_t>();
    std::lock_guard g(callbacks_.mu);
    callbacks_.wake_peer = std::move(tx);
    callbacks_.gives_batch.clear();
    for (const auto& batch : batches) callbacks_.gives_batch.push_back(!batch.empty());
    return std::move(rx);
  }
  // The CPU seconds of the clock reads taken off the callbacks' time.
  double clock_reads_cpu() {
    std::lock_guard g(callbacks_.mu);
    return callbacks_.reads_cpu();
  }
  std::vector<SteadyTime> arrivals() {
    std::lock_guard g(callbacks_.mu);
    return callbacks_.arrived;
  }
  const OggPackets& received() const { return ogg_; }
  // The handoffs and the timeline's zero, once the recording has ended.
  std::pair<std::vector<SteadyTime>, SteadyTime> handoffs() {
    std::lock_guard g(handoffs_.mu);
    if (!handoffs_.zero) fail("no chunk was handed to the session client");
    return {handoffs_.audio, *handoffs_.zero};
  }

 private:
  Handoffs handoffs_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread io_thread_;
  pid_t session_tid_ = 0;
  vl::testing::SessionService service_;
  Receiver<PageMessage> pages_;
  Receiver<bool> ready_;
  OggPackets ogg_;
  recorder::testing::EventLog log_;
  capture::fake::FakeDeviceLayer devices_;
  CallbackLog callbacks_;
  TimedLayer timed_;
  platform::FakeKeepAwake awake_;
  platform::FakeShortcuts shortcuts_;
  recorder::testing::FakeMain main_;
  keys::KeyRegistrar keys_{shortcuts_, [this](const std::function<void()>& work) {
                                 return recorder::testing::call_on_main(main_, work);
                               }};
  recorder::RecorderServices services_;
  recorder::RecorderHost host_;
  recorder::RecorderState state_;
};

// ---- Where each sample went ----

// The index of the input sample `decoded` starts with, searched in [from, to]: the best normalised
// correlation over the first packet's worth of samples, and that correlation.
std::pair<std::size_t, double> line_up(const std::vector<float>& input, const float* decoded, std::size_t from,
                                       std::size_t to) {
  std::size_t best = from;
  double best_score = -2;
  double energy_d = 0;
  for (std::size_t i = 0; i < kPacketSamples; ++i) energy_d += double{decoded[i]} * decoded[i];
  for (std::size_t o = from; o <= to && o + kPacketSamples <= input.size(); ++o) {
    double dot = 0, energy_i = 0;
    for (std::size_t i = 0; i < kPacketSamples; ++i) {
      dot += double{decoded[i]} * input[o + i];
      energy_i += double{input[o + i]} * input[o + i];
    }
    const double score = dot / std::sqrt(energy_d * energy_i + 1e-30);
    if (score > best_score) {
      best_score = score;
      best = o;
    }
  }
  return {best, best_score};
}

// The service's audio at 16 kHz, aligned with what went into the encoder (pre-skip dropped).
std::vector<float> decode(const OggPackets& ogg) {
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(16000, 1, &error);
  if (error != OPUS_OK) fail("opus_decoder_create");
  std::vector<float> decoded;
  std::vector<float> pcm(kPacketSamples * 6);
  for (std::size_t i = 0; i < ogg.audio_packets(); ++i) {
    const auto& packet = ogg.audio(i);
    const int n = opus_decode_float(decoder, packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(),
                                    static_cast<int>(pcm.size()), 0);
    if (n != static_cast<int>(kPacketSamples)) fail("a packet did not decode to 20 ms");
    decoded.insert(decoded.end(), pcm.begin(), pcm.begin() + n);
  }
  opus_decoder_destroy(decoder);
  const std::size_t skip = ogg.pre_skip() / 3;
  decoded.erase(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(skip));
  decoded.resize(decoded.size() + skip, 0.0f);
  return decoded;
}

// Where one sample's latency went.
struct Split {
  double chunking = 0;  // its buffer's callback to the callback of the first batch that could cut its chunk
  double pipeline = 0;  // that callback to the encoded chunk handed to the session client
  double session = 0;   // handed on to its page at the service
};

struct Latency {
  std::vector<double> ms;       // one per input sample
  std::vector<Split> split;     // one per input sample, in the same order
  std::vector<double> tail_ms;  // one per chunk: from its last sample's arrival to its last page
  std::size_t chunks = 0, lined_up = 0;
  std::size_t short_chunks = 0;  // lined-up chunks that carried less than a chunk of audio (padded)
  double worst_match = 1;
};

// A sample's latency: from the callback that handed in its buffer to the arrival of the page that
// carried it. The pipeline takes its ring in order, at most a chunk's worth per chunk, and pads a
// short chunk with silence at its end; so a chunk starts where the previous one did or up to 1600
// samples later, one that starts silent is all padding, and lining up each chunk's start with the
// input tells which samples it carried.
Latency latency(const OggPackets& ogg, const std::vector<SteadyTime>& arrived,
                const std::vector<std::vector<std::int16_t>>& batches, const std::vector<SteadyTime>& handoffs,
                SteadyTime zero) {
  // The callbacks that gave the pipeline a batch, and so a step.
  std::vector<SteadyTime> stepped;
  for (std::size_t i = 0; i < arrived.size(); ++i) {
    if (!batches[i].empty()) stepped.push_back(arrived[i]);
  }
  auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const std::vector<float> decoded = decode(ogg);
  std::vector<float> input;
  for (const auto& batch : batches) {
    for (std::int16_t s : batch) input.push_back(static_cast<float>(s) / 32768.0f);
  }
  Latency out;
  const std::size_t chunks = ogg.audio_packets() / kPacketsPerChunk;
  std::vector<std::size_t> begins(chunks + 1, 0);
  std::vector<double> match(chunks, 1.0);
  std::size_t at = 0;
  for (std::size_t k = 0; k < chunks; ++k) {
    const float* head = decoded.data() + k * kChunkSamples;
    double energy = 0;
    for (std::size_t i = 0; i < kPacketSamples; ++i) energy += double{head[i]} * head[i];
    begins[k] = at;
    if (energy < 1e-6) continue;
    std::tie(at, match[k]) = line_up(input, head, at, at + kChunkSamples);
    begins[k] = at;
  }
  begins[chunks] = input.size();

  // The first second (the session settling) and the last chunks (cut by the stop) are left out.
  const std::size_t last = chunks > 3 ? chunks - 3 : 0;
  for (std::size_t k = 10; k < last; ++k) {
    ++out.chunks;
    out.worst_match = std::min(out.worst_match, match[k]);
    if (match[k] < 0.5 || begins[k + 1] == begins[k] || begins[k + 1] - begins[k] > kChunkSamples) continue;
    if (k >= handoffs.size()) continue;
    ++out.lined_up;
    if (begins[k + 1] - begins[k] < kChunkSamples) ++out.short_chunks;
    // Chunk k comes due 100 (k + 1) ms into the timeline and is cut by the first step after that:
    // the first batch whose callback came since, or the one just before whose step read the clock
    // after it, when that is the only one before the handoff.
    const SteadyTime due = zero + std::chrono::milliseconds(static_cast<long>(encode::kChunkMs * (k + 1)));
    auto cut = std::lower_bound(stepped.begin(), stepped.end(), due);
    if (cut != stepped.begin() && (cut == stepped.end() || *cut > handoffs[k])) --cut;
    const std::size_t last_packet = k * kPacketsPerChunk + (begins[k + 1] - 1 - begins[k]) / kPacketSamples;
    out.tail_ms.push_back(std::chrono::duration<double, std::milli>(
                              ogg.audio_arrival(last_packet) - arrived[(begins[k + 1] - 1) / kBufferSamples])
                              .count());
    for (std::size_t n = begins[k]; n < begins[k + 1]; ++n) {
      const SteadyTime page = ogg.audio_arrival(k * kPacketsPerChunk + (n - begins[k]) / kPacketSamples);
      const SteadyTime from = arrived[n / kBufferSamples];
      out.ms.push_back(ms(page - from));
      out.split.push_back(Split{ms(*cut - from), ms(handoffs[k] - *cut), ms(page - handoffs[k])});
    }
  }
  return out;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// ---- The machine's own delay ----

// A thread of no work woken every 10 ms through the run, as the pipeline is: how late each wake-up
// comes. Every chunk passes several such wake-ups (device, pipeline, session task, service) on its
// way, so on a loaded machine this lateness is what the latency carries beyond its floor.
class WakeProbe {
 public:
  WakeProbe() : thread_([this] { run(); }) {}
  std::vector<double> stop() {
    stop_ = true;
    thread_.join();
    return std::move(late_ms_);
  }

 private:
  void run() {
    const SteadyTime start = std::chrono::steady_clock::now();
    for (long i = 1; !stop_; ++i) {
      const SteadyTime due = start + i * 10ms;
      std::this_thread::sleep_until(due);
      late_ms_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - due).count());
    }
  }

  std::atomic<bool> stop_ = false;
  std::vector<double> late_ms_;
  std::thread thread_;
};

// ---- The run ----

struct Run {
  std::map<std::string, double> cpu;  // the recording's CPU seconds by thread
  double recording_cpu = 0;
  double alone_cpu = 0;
  double clock_reads_cpu = 0;  // taken off the capture callbacks
  std::vector<double> wake_late_ms;  // the probe's lateness, one per 10 ms wake-up
  Latency latency;
};

// One recording at a device's pace, with the encoder alone beside it on the same audio.
Run run(const std::vector<std::vector<std::byte>>& buffers, const std::vector<std::vector<std::int16_t>>& batches) {
  Recording recording;
  recording.start();
  EncoderAlone alone(batches, recording.tap(batches));
  WakeProbe probe;
  const auto before = recording.threads();
  const SteadyTime start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    std::this_thread::sleep_until(start + static_cast<long>(i + 1) * kBufferPeriod);
    recording.feed(buffers[i]);
  }
  recording.wait_chunks(chunks_built(batches));
  const auto after = recording.threads();
  recording.stop();

  Run out;
  out.alone_cpu = alone.join();
  out.cpu = recording.spent(before, after);
  out.clock_reads_cpu = recording.clock_reads_cpu();
  for (const auto& [name, seconds] : out.cpu) out.recording_cpu += seconds;
  const auto arrived = recording.arrivals();
  if (arrived.size() != buffers.size()) fail("buffers lost on the way to the capture callback");
  const auto [handoffs, zero] = recording.handoffs();
  out.latency = latency(recording.received(), arrived, batches, handoffs, zero);
  out.wake_late_ms = probe.stop();
  return out;
}

// The samples of several runs taken together.
void pool(Latency& into, const Latency& l) {
  into.ms.insert(into.ms.end(), l.ms.begin(), l.ms.end());
  into.split.insert(into.split.end(), l.split.begin(), l.split.end());
  into.tail_ms.insert(into.tail_ms.end(), l.tail_ms.begin(), l.tail_ms.end());
  into.chunks += l.chunks;
  into.lined_up += l.lined_up;
  into.short_chunks += l.short_chunks;
  into.worst_match = std::min(into.worst_match, l.worst_match);
}

}  // namespace

int main() {
  const auto buffers = device_audio(kSeconds);
  const auto batches = converted(buffers);

  // Recordings one after another: one run's CPU ratio moves by a few hundredths with what else the
  // machine does, so the figure is their median; the latencies are pooled.
  Run r;
  std::vector<double> ratios;
  const double per_s = 1000.0 / kSeconds;
  for (int i = 0; i < kRuns; ++i) {
    const Run one = run(buffers, batches);
    std::printf("run %d: encoder alone %.2f ms CPU per second of audio; whole recording %.2f, by thread CPU clocks:",
                i + 1, one.alone_cpu * per_s, one.recording_cpu * per_s);
    for (const auto& [name, spent] : one.cpu) std::printf(" %s %.2f;", name.c_str(), spent * per_s);
    std::printf(" the service's threads not counted, the CPU clock's own reads (%.2f) taken off the callbacks; "
                "ratio %.3f\n",
                one.clock_reads_cpu * per_s, one.recording_cpu / one.alone_cpu);
    ratios.push_back(one.recording_cpu / one.alone_cpu);
    pool(r.latency, one.latency);
    r.wake_late_ms.insert(r.wake_late_ms.end(), one.wake_late_ms.begin(), one.wake_late_ms.end());
  }
  std::printf("ratio: whole recording / encoder alone = %.3f, median of %d runs (target <= 1.3)\n",
              percentile(ratios, 0.5), kRuns);

  const Latency& l = r.latency;
  if (l.ms.empty()) fail("no chunk lined up with the input");
  std::printf("latency, a sample's capture callback to its page at the service (%d runs pooled, %zu of %zu chunks "
              "lined up, worst match %.2f): min %.1f ms, p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
              kRuns, l.lined_up, l.chunks, l.worst_match, percentile(l.ms, 0), percentile(l.ms, 0.5), percentile(l.ms, 0.99),
              percentile(l.ms, 1.0));
  std::printf("  beyond the chunk itself: a chunk's last page reached the service min %.1f ms, p10 %.1f ms, p50 %.1f ms, "
              "max %.1f ms after its last sample arrived\n",
              percentile(l.tail_ms, 0), percentile(l.tail_ms, 0.1), percentile(l.tail_ms, 0.5),
              percentile(l.tail_ms, 1.0));
  const std::size_t tenth = l.tail_ms.size() / 10;
  if (tenth > 0) {
    const std::vector<double> first(l.tail_ms.begin(), l.tail_ms.begin() + static_cast<std::ptrdiff_t>(tenth));
    const std::vector<double> last(l.tail_ms.end() - static_cast<std::ptrdiff_t>(tenth), l.tail_ms.end());
    std::printf("  that time's p50 over the first tenth of the chunks %.1f ms, over the last tenth %.1f ms; %zu chunks "
                "carried less than a chunk of audio, padded with silence\n",
                percentile(first, 0.5), percentile(last, 0.5), l.short_chunks);
  }
  {
    // The slowest hundredth of the samples, part by part, beside each part on its own.
    std::vector<std::size_t> order(l.ms.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return l.ms[a] < l.ms[b]; });
    const std::size_t from =
        std::min(order.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(order.size())));
    Split slow;
    for (std::size_t i = from; i < order.size(); ++i) {
      slow.chunking += l.split[order[i]].chunking;
      slow.pipeline += l.split[order[i]].pipeline;
      slow.session += l.split[order[i]].session;
    }
    const double n = static_cast<double>(order.size() - from);
    std::vector<double> chunking, pipeline, session;
    for (const Split& p : l.split) {
      chunking.push_back(p.chunking);
      pipeline.push_back(p.pipeline);
      session.push_back(p.session);
    }
    std::printf("  the slowest 1%% of the samples, mean: %.1f ms until the first batch that could cut their chunk "
                "reached the capture callback, %.1f ms from that callback until the pipeline handed the encoded "
                "chunk to the session client, %.1f ms from there to the service\n",
                slow.chunking / n, slow.pipeline / n, slow.session / n);
    std::printf("  each part on its own over all samples: the chunking p50 %.1f ms, p99 %.1f ms (the latency with "
                "the callbacks as they came and every thread after them woken at once); the pipeline p50 %.1f ms, "
                "p99 %.1f ms; the session p50 %.1f ms, p99 %.1f ms\n",
                percentile(chunking, 0.5), percentile(chunking, 0.99), percentile(pipeline, 0.5),
                percentile(pipeline, 0.99), percentile(session, 0.5), percentile(session, 0.99));
  }
  std::printf("  the machine meanwhile: a thread of no work woken every 10 ms came late by p50 %.2f ms, p99 %.2f ms, "
              "max %.2f ms (%zu wake-ups)\n",
              percentile(r.wake_late_ms, 0.5), percentile(r.wake_late_ms, 0.99), percentile(r.wake_late_ms, 1.0),
              r.wake_late_ms.size());
  // No sample can reach the socket sooner than its chunk is whole, and the capture conversion hands
  // on its output a block of input frames at a time: a chunk's last sample may wait one block.
  const double block_ms = 1000.0 * capture::SampleRateConverter::kInputFrames / 48000.0;
  const double floor_ms = 100.0 + block_ms;
  const double p99 = percentile(l.ms, 0.99);
  std::printf("ratio: sample to its page on the socket, p99 %.1f ms / floor %.1f ms (one 100 ms chunk and one "
              "%.1f ms conversion block at 48 kHz) = %.3f (target <= %.3f, i.e. p99 <= 125 ms)\n",
              p99, floor_ms, block_ms, p99 / floor_ms, 125.0 / floor_ms);
  return 0;
}
