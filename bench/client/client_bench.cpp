// Session client figures on loopback, each as a ratio against its peer measured in the same run:
// resend buffer memory against the audio bytes it holds, and audio pushed through wss against
// real time.
#include <chrono>
#include <cstdio>

#include "harness.hpp"
#include "vl/client/resend.hpp"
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

void resend_memory() {
  // 32 kbit/s Opus: about 80 bytes a packet.
  vl::client::ResendBuffer buffer;
  std::uint64_t t = 0;
  auto fill = [&](std::uint64_t ms) {
    for (const std::uint64_t end = t + ms; t < end; t += 100) vl::client::resend_push(buffer, chunk(t, 80));
  };
  fill(120000);
  const double held = static_cast<double>(buffer.size()) * 80;
  std::printf("ratio: resend buffer memory / audio bytes held after 2 min = %.3f (target <= 1.5)\n",
              static_cast<double>(buffer.memory_bytes()) / held);
  const std::size_t at_two = buffer.memory_bytes();
  fill(28 * 60000);
  std::printf("ratio: resend buffer memory after 30 min / after 2 min = %.3f (target 1.0, flat)\n",
              static_cast<double>(buffer.memory_bytes()) / static_cast<double>(at_two));
}

void wss_throughput() {
  using namespace vl::testing;
  TestCa ca;
  auto leaf = ca.issue({"localhost"}, {"127.0.0.1"});
  ServiceOptions options;
  options.tls = true;
  options.cert_pem = leaf.cert_pem;
  options.key_pem = leaf.key_pem;
  SessionService service(options);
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

}  // namespace

int main() {
  resend_memory();
  wss_throughput();
}
