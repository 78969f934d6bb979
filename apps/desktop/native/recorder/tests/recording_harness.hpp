#pragma once
// Whole recordings in tests: the recorder wired as the program wires it, with the real encoder and
// session client (on an io thread of the test's own) against the loopback session service, fake
// keep-awake and shortcuts, and readers of what the service received. The device layer and the
// clock are the test's: construct them before the harness (as an earlier base class).

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numbers>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <ogg/ogg.h>
#include <opus/opus.h>

#include "event_log.hpp"
#include "fake_main.hpp"
#include "vl/platform/fake/fake_keep_awake.hpp"
#include "vl/platform/fake/fake_shortcuts.hpp"
#include "vl/recorder/live_session.hpp"
#include "vl/testing/session_service.hpp"

namespace vl::recorder::testing {

using vl::testing::Received;

inline std::size_t count(const std::vector<Received>& log, Received::Kind kind) {
  return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const Received& r) { return r.kind == kind; }));
}

inline bool has_text(const std::vector<Received>& log, std::string_view needle) {
  return std::any_of(log.begin(), log.end(), [&](const Received& r) {
    return r.kind == Received::Kind::Text && r.data.find(needle) != std::string::npos;
  });
}

// The binary messages of a connection, joined: its whole Ogg stream.
inline std::string binary_stream(const std::vector<Received>& log) {
  std::string bytes;
  for (const auto& r : log) {
    if (r.kind == Received::Kind::Binary) bytes += r.data;
  }
  return bytes;
}

// The Ogg stream the service received, read back with libogg: its packets (head, tags, then audio)
// and the granule position of each page that ends audio.
struct OggRead {
  std::vector<std::vector<unsigned char>> packets;
  std::vector<std::int64_t> granules;
};

inline OggRead read_ogg(const std::string& bytes) {
  OggRead out;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
  ogg_stream_state stream;
  bool started = false;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!started) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      started = true;
    }
    ogg_stream_pagein(&stream, &page);
    if (ogg_page_granulepos(&page) > 0) out.granules.push_back(ogg_page_granulepos(&page));
    ogg_packet packet;
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      out.packets.emplace_back(packet.packet, packet.packet + packet.bytes);
    }
  }
  if (started) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return out;
}

// The audio packets (those after the head and the tags) decoded with libopus at 48 kHz mono; a
// packet that does not decode fails the test.
inline std::vector<float> decode_audio(const OggRead& ogg) {
  std::vector<float> decoded;
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
  if (error != OPUS_OK) {
    ADD_FAILURE() << "opus_decoder_create: " << opus_strerror(error);
    return decoded;
  }
  for (std::size_t i = 2; i < ogg.packets.size(); ++i) {
    std::vector<float> pcm(5760);
    int n = opus_decode_float(decoder, ogg.packets[i].data(), static_cast<opus_int32>(ogg.packets[i].size()),
                              pcm.data(), 5760, 0);
    if (n <= 0) {
      ADD_FAILURE() << "audio packet " << i << " does not decode: " << opus_strerror(n);
      break;
    }
    decoded.insert(decoded.end(), pcm.begin(), pcm.begin() + n);
  }
  opus_decoder_destroy(decoder);
  return decoded;
}

// The power of `samples` (at 48 kHz) at one frequency.
inline double goertzel(const std::vector<float>& samples, double hz) {
  const double w = 2 * std::numbers::pi * hz / 48000.0;
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    double s0 = x + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

// True on a pipeline thread the harness started.
inline thread_local bool on_pipeline_thread = false;

// The test's clock as the recorder sees it. It counts the pipeline threads that have read it: the
// first reading on that thread is where the encoder takes its timeline's start, so a test that moves
// a virtual clock waits for it first (else its chunks fall due before the timeline begins).
class PipelineStartWatch final : public Clock {
 public:
  explicit PipelineStartWatch(const Clock& clock) : clock_(clock) {}

  Instant now() const override {
    const Instant t = clock_.now();
    if (on_pipeline_thread) {
      on_pipeline_thread = false;
      {
        std::lock_guard lock(mu_);
        ++started_;
      }
      cv_.notify_all();
    }
    return t;
  }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, Instant deadline) const override {
    clock_.wait_until(lock, cv, deadline);
  }

  // Real time, as a guard only.
  bool wait_for_started(std::size_t pipelines) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return started_ >= pipelines; });
  }

 private:
  const Clock& clock_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::size_t started_ = 0;
};

class RecordingHarness : public ::testing::Test {
 protected:
  RecordingHarness(capture::DeviceLayer& devices, const Clock& clock) : work_(io_.get_executor()), clock_(clock) {
    io_threads_.emplace_back([this] { io_.run(); });
    services.emit = log.emitter();
    services.devices = &devices;
    services.keep_awake = &awake;
    services.keys = &keys;
    services.clock = &clock_;
    services.spawn = [spawn = default_thread_spawner()](std::string name, std::function<void()> body) {
      if (name != "vl-pipeline") return spawn(std::move(name), std::move(body));
      return spawn(std::move(name), [body = std::move(body)] {
        on_pipeline_thread = true;
        body();
      });
    };
    services.open_session = live_session(io_.get_executor());

    host.emit = log.emitter();
    host.post_to_main = [this](std::move_only_function<void()> w) { return main.post(std::move(w)); };
    host.run_blocking = [](BlockingStart start) { return start(); };
    host.spawn = default_thread_spawner();
    host.keys = &keys;
  }
  ~RecordingHarness() override {
    work_.reset();
    for (auto& t : io_threads_) t.join();
  }

  // Until the recording's pipeline (the n-th of this test) has taken its timeline's start.
  bool wait_for_the_pipeline(std::size_t n = 1) const { return clock_.wait_for_started(n); }

  CaptureOptions options() const {
    CaptureOptions o;
    o.session_url = "ws://127.0.0.1:" + std::to_string(service.port()) + "/v1/session";
    o.session_token = "T";
    o.lecture_id = "L";
    o.session_id = "S";
    return o;
  }
  // The pages' events with the elapsed times left out, which depend on the thread timing, and the
  // protocol reader's reasons cut off after "invalid server message: ", which are its own business.
  std::vector<std::string> page_events() const {
    static const std::regex elapsed(R"(,"elapsedMs":\d+)");
    static const std::regex reason(R"(invalid server message: .*")");
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
      out.push_back(std::regex_replace(std::regex_replace(line, elapsed, ""), reason, "invalid server message: ...\""));
    }
    return out;
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> io_threads_;
  PipelineStartWatch clock_;
  vl::testing::SessionService service;
  EventLog log;
  platform::FakeKeepAwake awake;
  platform::FakeShortcuts shortcuts;
  FakeMain main;
  keys::KeyRegistrar keys{shortcuts, [this](const std::function<void()>& work) { return call_on_main(main, work); }};
  RecorderServices services;
  RecorderHost host;
  RecorderState state;
};

}  // namespace vl::recorder::testing
