// Session client figures on loopback, each as a ratio against its peer measured in the same run:
// resend buffer memory read from the allocator against the audio bytes it holds, audio pushed
// through wss against real time, the time from a drop to the next opening batch against the
// back-off drawn for it, and the session task's CPU while streaming in real time against a bare
// Asio writer woken at the same moments (and, for reference, against the Opus encoder's).
#include <malloc.h>
#include <pthread.h>
#include <time.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <span>
#include <string_view>
#include <thread>

#include "harness.hpp"
#include "vl/client/resend.hpp"
#include "vl/encode/opus_encoder.hpp"
#include "vl/testing/ogg_check.hpp"

namespace {

using namespace std::chrono_literals;
using vl::client::Audio;

Audio chunk(std::uint64_t start, std::size_t bytes) {
  Audio a;
  a.start_ms = start;
  for (std::uint64_t i = 0; i < 5; ++i) {
    auto p = vl::testing::stamped_packet(start + 20 * i);
    p.resize(bytes, 0x55);
    a.packets.push_back(std::move(p));
  }
  return a;
}

// Bytes this process holds from the allocator: every arena's chunks in use and the mapped ones.
// Chunks parked in the allocator's per-thread caches count as in use, a few kilobytes at most.
std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The resend buffer's memory as the allocator sees it (heap in use with the buffer filled, less
// before it was made; the chunks handed in are freed again after each push), beside what the
// buffer itself counts. Runs first, while this is the process's only thread.
void resend_memory() {
  // 32 kbit/s Opus: about 80 bytes a packet.
  const std::size_t empty_heap = heap_in_use();
  auto buffer = std::make_unique<vl::client::ResendBuffer>();
  std::uint64_t t = 0;
  auto fill = [&](std::uint64_t ms) {
    for (const std::uint64_t end = t + ms; t < end; t += 100) vl::client::resend_push(*buffer, chunk(t, 80));
  };
  fill(120000);
  const double held = static_cast<double>(buffer->size()) * 80;
  const std::size_t at_two = heap_in_use() - empty_heap;
  const std::size_t counted_two = buffer->memory_bytes();
  fill(28 * 60000);
  const std::size_t at_thirty = heap_in_use() - empty_heap;
  const std::size_t counted_thirty = buffer->memory_bytes();
  buffer.reset();
  const std::ptrdiff_t left = static_cast<std::ptrdiff_t>(heap_in_use()) - static_cast<std::ptrdiff_t>(empty_heap);
  std::printf("resend buffer holding 2 min of audio (%.0f bytes of packets): heap in use grew by %zu bytes "
              "(the buffer counts %zu); after 30 min %zu bytes (it counts %zu); %td bytes left once it is freed\n",
              held, at_two, counted_two, at_thirty, counted_thirty, left);
  std::printf("ratio: resend buffer heap in use / audio bytes held after 2 min = %.3f (target <= 1.5; "
              "the buffer's own count gives %.3f)\n",
              static_cast<double>(at_two) / held, static_cast<double>(counted_two) / held);
  std::printf("ratio: resend buffer heap in use after 30 min / after 2 min = %.3f (target 1.0, flat)\n",
              static_cast<double>(at_thirty) / static_cast<double>(at_two));
}

vl::testing::ServiceOptions wss_options(const vl::testing::TestCa& ca) {
  auto leaf = ca.issue({"localhost"}, {"127.0.0.1"});
  vl::testing::ServiceOptions options;
  options.tls = true;
  options.cert_pem = leaf.cert_pem;
  options.key_pem = leaf.key_pem;
  return options;
}

void wss_throughput() {
  using namespace vl::testing;
  TestCa ca;
  SessionService service(wss_options(ca));
  constexpr std::uint64_t kChunks = 6000;  // ten minutes of audio
  std::chrono::steady_clock::time_point done{};
  service.set_fallback(Script{{}, false, [&](Peer& peer) {
                                if (!peer.expect_hello()) return;
                                peer.send_state("source", "b", 0);
                                peer.wait_for([](const std::vector<Received>& log) {
                                  std::size_t n = 0;
                                  for (const auto& r : log) n += r.kind == Received::Kind::Binary ? 1 : 0;
                                  return n >= kChunks + 2;  // the two header pages come first
                                }, 120s);
                                done = std::chrono::steady_clock::now();
                                peer.send_text(R"({"type":"ended","reason":"stopped"})");
                              }});
  auto config = vl::client::test::fast_config(service.url());
  config.silence_timeout = 60s;
  vl::client::test::Harness h(config, vl::client::test::trust(ca));
  h.until("status 1", 10s);
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < kChunks; ++i) h.send(vl::client::Encoded{chunk(i * 100, 80)});
  h.until_finished(120s);
  const double wall = std::chrono::duration<double>(done - start).count();
  std::printf("ratio: audio time / wall time through wss = %.1f (target >= 100)\n", kChunks * 0.1 / wall);
}


// Nearest-rank percentile of an unsorted sample.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::max<std::size_t>(rank, 1) - 1];
}

double ms(vl::testing::Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The number after `"key":` in a JSON text, 0 when absent.
std::uint64_t json_number(const std::string& text, const std::string& key) {
  const auto at = text.find("\"" + key + "\":");
  return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + key.size() + 3, nullptr, 10);
}

// Drops a live wss connection again and again while audio streams in real time, and times each
// drop (the service resetting TCP or closing with 1012) to the moment the service holds the next
// connection's whole opening batch: its "resume" and the replay up to the resume's buffer_to_ms.
// The product's durations are kept; only the long-live reset is shortened, so that every drop
// starts again at attempt 0. The jitter is drawn at random as in the product and recorded, so the
// back-off of each reconnect is known exactly.
void reconnect_time() {
  using namespace vl::testing;
  using vl::client::test::Harness;
  constexpr std::size_t kDrops = 50;
  constexpr std::uint64_t kOffset = 1000;
  constexpr auto kLive = 150ms;

  struct Record {
    std::mutex mu;
    std::size_t connections = 0;
    std::vector<Clock::time_point> drops;     // per dropped connection, just before the drop
    std::vector<Clock::time_point> openings;  // per later connection, its opening batch complete
    std::vector<std::pair<Clock::time_point, std::uint32_t>> draws;  // back-off jitter, in order
    std::vector<std::string> errors;
  } rec;

  TestCa ca;
  SessionService service(wss_options(ca));
  std::atomic<bool> streaming = true;
  service.set_fallback(Script{{}, false, [&](Peer& peer) {
    std::size_t index = 0;
    {
      std::lock_guard g(rec.mu);
      index = rec.connections++;
    }
    auto fail = [&](std::string what) {
      std::lock_guard g(rec.mu);
      rec.errors.push_back("connection " + std::to_string(index) + ": " + std::move(what));
    };
    if (!peer.expect_hello(5s)) return fail("no hello");
    peer.send_state("source", "r" + std::to_string(index), kOffset);

    // Reads the log incrementally: the resume's bounds and the stamps of the Ogg stream.
    OggStreamCheck ogg;
    std::size_t seen = 0;
    std::optional<std::uint64_t> resume_to;
    std::uint64_t resume_ack = 0;
    std::optional<Clock::time_point> opened;
    auto scan = [&](const std::vector<Received>& log) {
      for (; seen < log.size(); ++seen) {
        const Received& r = log[seen];
        if (r.kind == Received::Kind::Text && r.data.find("\"type\":\"resume\"") != std::string::npos) {
          resume_to = json_number(r.data, "buffer_to_ms");
          resume_ack = json_number(r.data, "last_ack_ms");
        } else if (r.kind == Received::Kind::Binary) {
          if (auto error = ogg.feed(r.data)) fail(*error);
        }
        if (!resume_to || opened) continue;
        // Complete once the replay reaches the resume's end, or at once when nothing is replayed.
        const bool whole = resume_ack >= *resume_to ||
                           (!ogg.stamps().empty() && ogg.stamps().back() + 20 + kOffset >= *resume_to);
        if (whole) opened = r.at;
      }
    };
    if (index == 0) {
      peer.wait_for([&](const auto& log) { return scan(log), !ogg.stamps().empty(); }, 5s);
    } else if (!peer.wait_for([&](const auto& log) { return scan(log), opened.has_value(); }, 10s)) {
      return fail("no whole opening batch");
    } else {
      std::lock_guard g(rec.mu);
      rec.openings.push_back(*opened);
    }
    std::this_thread::sleep_for(kLive);
    scan(peer.log());
    if (!ogg.stamps().empty()) {
      peer.send_text(R"({"type":"ack","at_ms":)" + std::to_string(ogg.stamps().back() + 20 + kOffset) + "}");
    }
    std::this_thread::sleep_for(20ms);
    if (index == kDrops) {
      streaming = false;
      peer.send_text(R"({"type":"ended","reason":"stopped"})");
      return;
    }
    {
      std::lock_guard g(rec.mu);
      rec.drops.push_back(Clock::now());
    }
    if (index % 2 == 0) {
      peer.reset();
    } else {
      peer.close(1012, "service restart");
    }
  }});

  vl::client::TransportConfig config;
  config.url = service.url();
  config.lecture_id = "lec-1";
  config.token = "tok-secret";
  config.codec_version = "test codec";
  vl::client::SessionTunables tunables;
  tunables.long_live = 100ms;
  std::mt19937 gen{std::random_device{}()};
  tunables.jitter = [&] {
    const auto j = std::uniform_int_distribution<std::uint32_t>(0, 400)(gen);
    std::lock_guard g(rec.mu);
    rec.draws.emplace_back(Clock::now(), j);
    return j;
  };
  Harness h(config, vl::client::test::trust(ca), tunables);
  std::thread producer([&] {
    const auto start = Clock::now();
    for (std::uint64_t i = 0; streaming; ++i) {
      std::this_thread::sleep_until(start + i * 100ms);
      h.send(vl::client::Encoded{vl::client::test::stamped_chunk(i * 100)});
    }
  });
  h.until_finished(120s);
  streaming = false;
  producer.join();

  std::lock_guard g(rec.mu);
  for (const auto& e : rec.errors) std::printf("reconnect: %s\n", e.c_str());
  if (rec.openings.size() != kDrops || rec.drops.size() != kDrops) {
    std::printf("reconnect: %zu drops, %zu openings; no figures\n", rec.drops.size(), rec.openings.size());
    return;
  }
  std::vector<double> times, overheads, ratios;
  for (std::size_t i = 0; i < kDrops; ++i) {
    // Every back-off drawn between the drop and the opening batch: attempt 0, then 1, ... should
    // an attempt in between have failed.
    vl::client::Nanos backoff{0};
    std::uint32_t attempt = 0;
    for (const auto& [at, j] : rec.draws) {
      if (at > rec.drops[i] && at < rec.openings[i]) {
        backoff += vl::client::backoff_delay(attempt++, config.backoff_base, config.backoff_max, j);
      }
    }
    const double took = ms(rec.openings[i] - rec.drops[i]);
    times.push_back(took);
    overheads.push_back(took - ms(backoff));
    ratios.push_back(took / (ms(backoff) + 100));
  }
  std::printf("reconnect over wss, %zu drops, back-off %.0f ms x 0.8..1.2: p50 %.1f ms, p95 %.1f ms; "
              "beyond the back-off p50 %.1f ms, p95 %.1f ms\n",
              kDrops, ms(config.backoff_base), percentile(times, 0.5), percentile(times, 0.95),
              percentile(overheads, 0.5), percentile(overheads, 0.95));
  std::printf("ratio: reconnect time / (its back-off + 100 ms), p95 over %zu drops = %.3f (target <= 1.0)\n", kDrops,
              percentile(ratios, 0.95));
}

double cpu_seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A spoken-sounding test signal: a gliding harmonic voice in syllables of 250 ms between pauses of
// the same length, over faint noise.
std::vector<std::int16_t> test_voice(std::size_t samples) {
  std::vector<std::int16_t> out(samples);
  std::minstd_rand noise(7);
  double phase = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / vl::encode::kSampleRate;
    const double pitch = 140 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t);
    phase += 2 * std::numbers::pi * pitch / vl::encode::kSampleRate;
    const double syllable = std::max(0.0, std::sin(2 * std::numbers::pi * 2 * t));
    double v = 0;
    for (int h = 1; h <= 10; ++h) v += std::sin(h * phase) / (h * h);
    out[i] = static_cast<std::int16_t>(6000 * syllable * v + static_cast<double>(noise() % 64) - 32);
  }
  return out;
}

vl::encode::VoiceEncoder voice_encoder() {
  auto voice = vl::encode::create_voice_encoder();
  if (!voice) {
    std::fprintf(stderr, "%s\n", voice.error().c_str());
    std::exit(1);
  }
  return std::move(*voice);
}

// The recorder's encoding of the signal's 100 ms chunk `index`: five packets.
vl::client::Audio encode_chunk(vl::encode::VoiceEncoder& voice, std::span<const std::int16_t> pcm, std::size_t index) {
  auto packets = vl::encode::encode_chunk(
      *voice.encoder, pcm.subspan(index * vl::encode::kChunkSamples, vl::encode::kChunkSamples));
  if (!packets) {
    std::fprintf(stderr, "%s\n", vl::encode::error_text(packets.error()).c_str());
    std::exit(1);
  }
  return vl::client::Audio{std::move(*packets), index * 100};
}

// The session task on an io_context of its own, run by one thread whose CPU clock is read.
class Runner {
 public:
  explicit Runner(vl::client::TransportConfig config) : guard_(ioc_.get_executor()) {
    auto made = vl::client::new_session_client(std::move(config));
    if (!made) {
      std::fprintf(stderr, "%s\n", made.error().c_str());
      std::exit(1);
    }
    handle_ = std::move(made->handle);
    vl::client::session_task(std::move(made->client), ioc_.get_executor());
    thread_ = std::thread([this] { ioc_.run(); });
    pthread_getcpuclockid(thread_.native_handle(), &cpu_clock_);
  }
  ~Runner() {
    handle_.command_sender = vl::Sender<vl::client::SessionCommand>();
    until(vl::client::ConnectionStatus::Finished, 10s);
    guard_.reset();
    thread_.join();
  }
  void send(vl::client::SessionCommand c) { (void)handle_.command_sender.send(std::move(c)); }
  double cpu() const { return cpu_seconds(cpu_clock_); }
  // Reads events until the status `s`; false on timeout or at the end of the queue.
  bool until(vl::client::ConnectionStatus s, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto e = handle_.event_receiver.recv_until(deadline, vl::steady_clock())) {
      if (const auto* status = std::get_if<vl::client::Status>(&*e); status && status->status == s) return true;
    }
    return false;
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  vl::client::SessionHandle handle_;
  std::thread thread_;
  clockid_t cpu_clock_{};
};

// The floor under any sender on this machine: a bare Asio thread woken once per chunk that writes
// the chunk's bytes to a plain loopback TCP socket, with a reader on the other end.
class BareWriter {
 public:
  BareWriter() : guard_(ioc_.get_executor()), out_(ioc_) {
    boost::asio::io_context accepting;
    boost::asio::ip::tcp::acceptor acceptor(accepting, {boost::asio::ip::make_address("127.0.0.1"), 0});
    out_.connect(acceptor.local_endpoint());
    out_.set_option(boost::asio::ip::tcp::no_delay(true));
    in_ = std::make_unique<boost::asio::ip::tcp::socket>(acceptor.accept());
    reader_ = std::thread([this] {
      char buffer[4096];
      boost::system::error_code ec;
      while (!ec) in_->read_some(boost::asio::buffer(buffer), ec);
    });
    thread_ = std::thread([this] { ioc_.run(); });
    pthread_getcpuclockid(thread_.native_handle(), &cpu_clock_);
  }
  ~BareWriter() {
    boost::asio::post(ioc_, [this] { out_.close(); });
    guard_.reset();
    thread_.join();
    reader_.join();
  }
  void write(std::size_t bytes) {
    boost::asio::post(ioc_, [this, bytes] {
      auto data = std::make_shared<std::string>(bytes, 'x');
      boost::asio::async_write(out_, boost::asio::buffer(*data), [data](auto, auto) {});
    });
  }
  double cpu() const { return cpu_seconds(cpu_clock_); }

 private:
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  boost::asio::ip::tcp::socket out_;
  std::unique_ptr<boost::asio::ip::tcp::socket> in_;
  std::thread reader_, thread_;
  clockid_t cpu_clock_{};
};

// Between the two: a bare WebSocket writer on the stream the session's connection uses (Beast's
// client WebSocket over its TCP stream, on a strand), woken in step and writing the same bytes as
// one masked binary message to a plain WebSocket reader on loopback. What it costs beyond the bare
// writer is the WebSocket and Asio stack; what the session task costs beyond it is the task itself.
// Its strand is on the io_context's own executor, or, as the session task's is, on a type-erased
// one (a strand too large for the stream's type-erased executor to hold in place).
class BareWsWriter {
 public:
  explicit BareWsWriter(bool erased_strand)
      : guard_(ioc_.get_executor()),
        ws_(erased_strand ? boost::asio::any_io_executor(
                                boost::asio::make_strand(boost::asio::any_io_executor(ioc_.get_executor())))
                          : boost::asio::any_io_executor(boost::asio::make_strand(ioc_))) {
    namespace websocket = boost::beast::websocket;
    using boost::asio::ip::tcp;
    tcp::acceptor acceptor(reading_, {boost::asio::ip::make_address("127.0.0.1"), 0});
    boost::beast::get_lowest_layer(ws_).connect(acceptor.local_endpoint());  // the backlog takes it
    boost::beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true));
    reader_ = std::thread([in = std::make_shared<websocket::stream<tcp::socket>>(acceptor.accept())] {
      boost::system::error_code ec;
      in->accept(ec);
      boost::beast::flat_buffer buffer;
      while (!ec) {
        in->read(buffer, ec);
        buffer.consume(buffer.size());
      }
    });
    ws_.handshake("127.0.0.1", "/");
    ws_.binary(true);
    thread_ = std::thread([this] { ioc_.run(); });
    pthread_getcpuclockid(thread_.native_handle(), &cpu_clock_);
  }
  ~BareWsWriter() {
    boost::asio::post(ws_.get_executor(), [this] { boost::beast::get_lowest_layer(ws_).close(); });
    guard_.reset();
    thread_.join();
    reader_.join();
  }
  void write(std::size_t bytes) {
    boost::asio::post(ws_.get_executor(), [this, bytes] {
      auto data = std::make_shared<std::string>(bytes, 'x');
      ws_.async_write(boost::asio::buffer(*data), [data](auto, auto) {});
    });
  }
  double cpu() const { return cpu_seconds(cpu_clock_); }

 private:
  boost::asio::io_context reading_;  // the reader's socket, used synchronously by its thread
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  std::thread reader_, thread_;
  clockid_t cpu_clock_{};
};

// The session task's CPU while it streams the encoder's packets in real time over ws, paced by the
// wall clock, against the encoder's CPU for the same audio. The recorder encodes each chunk as it
// arrives, so the encoder is measured doing just that, chunk by chunk in step with the stream, and
// for reference in one tight loop over the whole signal (its best case: warm caches, best of
// three). A bare writer woken in step shows what the wake-ups and loopback writes alone cost, and a
// bare WebSocket writer what the WebSocket stack adds to them. The service acknowledges every
// second of audio, as the lecture service does.
void session_cpu() {
  using namespace vl::testing;
  constexpr std::size_t kChunks = 100;  // ten seconds
  const auto pcm = test_voice(kChunks * vl::encode::kChunkSamples);
  double tight_cpu = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto voice = voice_encoder();
    const double start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    for (std::size_t i = 0; i < kChunks; ++i) (void)encode_chunk(voice, pcm, i);
    tight_cpu = std::min(tight_cpu, cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - start);
  }

  // Declared before the service, so a connection still ending as the run gives up finds them.
  std::atomic<bool> stopped = false;
  std::atomic<std::size_t> received = 0;  // audio pages, the two header pages left out
  SessionService service;
  service.set_fallback(Script{{}, false, [&](Peer& peer) {
    // Whatever way this connection ends, the run below stops waiting for it.
    struct Done {
      std::atomic<bool>& flag;
      ~Done() {
        flag = true;
        flag.notify_all();
      }
    } done{stopped};
    if (!peer.expect_hello(5s)) return;
    peer.send_state("source", "cpu", 0);
    std::size_t binary = 0;
    while (auto r = peer.next(10s)) {
      if (r->kind == Received::Kind::Binary && ++binary > 2 && (binary - 2) % 10 == 0) {
        peer.send_text(R"({"type":"ack","at_ms":)" + std::to_string((binary - 2) * 100) + "}");
      }
      if (r->kind == Received::Kind::Text && r->data == R"({"type":"stop"})") break;
    }
    received = binary > 2 ? binary - 2 : 0;
    peer.send_text(R"({"type":"ended","reason":"stopped"})");
  }});

  auto voice = voice_encoder();
  vl::client::TransportConfig config;
  config.url = service.url();
  config.lecture_id = "lec-1";
  config.token = "tok-secret";
  config.codec_version = vl::encode::codec_version();
  config.pre_skip = voice.pre_skip();
  Runner session(config);
  if (!session.until(vl::client::ConnectionStatus::Live, 10s)) {
    std::printf("session cpu: never live; no figures\n");
    return;
  }
  BareWriter bare;
  BareWsWriter bare_ws(false), erased_ws(true);
  double in_step_cpu = 0;
  const double bare_start = bare.cpu();
  const double bare_ws_start = bare_ws.cpu();
  const double erased_ws_start = erased_ws.cpu();
  const double session_start = session.cpu();
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kChunks; ++i) {
    std::this_thread::sleep_until(start + i * 100ms);
    const double before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    auto chunk = encode_chunk(voice, pcm, i);
    in_step_cpu += cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - before;
    std::size_t bytes = 0;
    for (const auto& packet : chunk.packets) bytes += packet.size();
    session.send(vl::client::Encoded{std::move(chunk)});
    bare.write(bytes + 40);  // about what an Ogg page and a frame head add
    bare_ws.write(bytes + 32);  // about what an Ogg page adds
    erased_ws.write(bytes + 32);
  }
  session.send(vl::client::EndOfAudio{});
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!stopped && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  if (!stopped) {
    std::printf("session cpu: the service never saw the end of the audio within 30 s; no figures\n");
    return;
  }
  const double session_cpu = session.cpu() - session_start;
  const double bare_cpu = bare.cpu() - bare_start;
  const double bare_ws_cpu = bare_ws.cpu() - bare_ws_start;
  const double erased_ws_cpu = erased_ws.cpu() - erased_ws_start;
  if (received != kChunks) {
    std::printf("session cpu: the service got %zu of %zu chunks on one connection; no figures\n", received.load(),
                kChunks);
    return;
  }
  std::printf("CPU for %zu s of audio streamed in real time over ws: session task %.2f ms; encoder %.2f ms in step, "
              "%.2f ms in a tight loop; bare writer %.2f ms; bare WebSocket writer %.2f ms, %.2f ms on a type-erased "
              "strand\n",
              kChunks / 10, session_cpu * 1e3, in_step_cpu * 1e3, tight_cpu * 1e3, bare_cpu * 1e3, bare_ws_cpu * 1e3,
              erased_ws_cpu * 1e3);
  std::printf("ratio: session task CPU / bare writer CPU for the same wake-ups = %.2f (target <= 1.5)\n",
              session_cpu / bare_cpu);
  std::printf("ratio: bare WebSocket writer CPU / bare writer CPU for the same wake-ups = %.2f (reference: the "
              "stack's share)\n",
              bare_ws_cpu / bare_cpu);
  std::printf("ratio: bare WebSocket writer CPU on a type-erased strand / on the io_context's = %.2f (reference)\n",
              erased_ws_cpu / bare_ws_cpu);
  std::printf("ratio: session task CPU / bare WebSocket writer CPU for the same wake-ups = %.2f (reference: the "
              "task's own share)\n",
              session_cpu / bare_ws_cpu);
  std::printf("ratio: session task CPU / encoder CPU in step with it, same audio = %.3f (reference)\n",
              session_cpu / in_step_cpu);
  std::printf("ratio: session task CPU / encoder CPU in a tight loop, same audio = %.3f (reference)\n",
              session_cpu / tight_cpu);
}

}  // namespace

// With names on the command line, only those figures (to profile one of them): resend, wss,
// reconnect, session.
int main(int argc, char** argv) {
  const std::vector<std::string_view> only(argv + 1, argv + argc);
  auto wanted = [&](std::string_view name) { return only.empty() || std::ranges::find(only, name) != only.end(); };
  if (wanted("resend")) resend_memory();
  if (wanted("wss")) wss_throughput();
  if (wanted("reconnect")) reconnect_time();
  if (wanted("session")) session_cpu();
}
