// Stream serial numbers. Only "fresh and unpredictable" matters to the service; a keyed hash over a
// counter and the time gives that without a system call per draw.

#include <sys/random.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <random>

#include "vl/encode/ogg_muxer.hpp"

namespace vl::encode {
namespace {

struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

SipKey os_random_key() {
  SipKey key;
  std::uint64_t words[2] = {0, 0};
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(words);
  while (got < sizeof words) {
    const ssize_t n = getrandom(bytes + got, sizeof words - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof words) {
    // getrandom is missing or interrupted for good: the library's own device source instead.
    std::random_device device;
    words[0] = (std::uint64_t{device()} << 32) | device();
    words[1] = (std::uint64_t{device()} << 32) | device();
  }
  key.k0 = words[0];
  key.k1 = words[1];
  return key;
}

// SipHash-1-3: one compression round per message word, three finalisation rounds.
class SipHasher13 {
 public:
  explicit SipHasher13(SipKey key)
      : v0_(key.k0 ^ 0x736f6d6570736575ull),
        v1_(key.k1 ^ 0x646f72616e646f6dull),
        v2_(key.k0 ^ 0x6c7967656e657261ull),
        v3_(key.k1 ^ 0x7465646279746573ull) {}

  std::uint64_t hash(const unsigned char* data, std::size_t len) {
    const std::size_t whole = len / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) compress(load_le(data + i, 8));
    std::uint64_t last = std::uint64_t{len & 0xFF} << 56;
    last |= load_le(data + whole, len - whole);
    compress(last);
    v2_ ^= 0xFF;
    for (int i = 0; i < 3; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static std::uint64_t load_le(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return v;
  }
  void compress(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }
  void round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }

  std::uint64_t v0_, v1_, v2_, v3_;
};

std::atomic<std::uint64_t> draw_counter{0};

}  // namespace

std::uint32_t draw_serial() {
  thread_local SipKey key = os_random_key();
  const SipKey this_draw = key;
  ++key.k0;

  const std::uint64_t count = draw_counter.fetch_add(1, std::memory_order_relaxed);
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // The time is hashed as a 128-bit count; a signed 64-bit count of nanoseconds leaves its upper
  // half zero.
  const std::uint64_t wall = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;

  unsigned char message[24] = {};
  for (int i = 0; i < 8; ++i) message[i] = static_cast<unsigned char>(count >> (8 * i));
  for (int i = 0; i < 8; ++i) message[8 + i] = static_cast<unsigned char>(wall >> (8 * i));

  const std::uint64_t digest = SipHasher13(this_draw).hash(message, sizeof message);
  return static_cast<std::uint32_t>(digest >> 32) ^ static_cast<std::uint32_t>(digest);
}

}  // namespace vl::encode
