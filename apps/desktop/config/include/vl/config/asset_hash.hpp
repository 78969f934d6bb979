#pragma once
// The keyed hash and slot choice of the embedded asset table. The generator that builds the table
// and the runtime that reads it both include this header, so the two cannot place a key differently.
//
// A key is hashed once over its bytes. The hash picks a bucket (a mask, the bucket count is a power
// of two); the bucket's displacement, chosen by the generator, moves the hash to the key's own slot
// (one range reduction). Every stored key has its own slot, so a lookup is one hash and one key
// comparison.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vl::config {

constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// Up to eight bytes as a little-endian word, whatever the machine. With eight bytes known to be
// there, compilers turn this into one load.
constexpr std::uint64_t load64(const char* bytes, std::size_t count) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < count; ++i) {
    word |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  }
  return word;
}

// Eight bytes a step, each step a multiply and a shift; the seed and the length start the state,
// so a key and the same key with zero bytes added differ. The last fold lets the high half, which
// picks the bucket, depend on every byte.
constexpr std::uint64_t keyed_hash(std::uint64_t seed, std::string_view key) {
  constexpr std::uint64_t kMultiplier = 0x9fb21c651e98df25ULL;
  std::uint64_t h = seed ^ (key.size() * 0x9e3779b97f4a7c15ULL);
  for (; key.size() >= 8; key.remove_prefix(8)) {
    h = (h ^ load64(key.data(), 8)) * kMultiplier;
    h ^= h >> 29;
  }
  if (!key.empty()) {
    h = (h ^ load64(key.data(), key.size())) * kMultiplier;
    h ^= h >> 29;
  }
  return mix64(h);
}

constexpr std::uint32_t bucket_of(std::uint64_t hash, std::uint32_t bucket_count) {
  return static_cast<std::uint32_t>(hash >> 32) & (bucket_count - 1);
}

// The displaced hash reduced to [0, slot_count) by a multiply and a shift rather than a division.
constexpr std::uint32_t slot_of(std::uint64_t hash, std::uint32_t displacement,
                                std::uint32_t slot_count) {
  const std::uint64_t moved = (hash ^ (displacement * 0x9e3779b97f4a7c15ULL)) * 0xd6e8feb86659fd93ULL;
  return static_cast<std::uint32_t>(((moved >> 32) * slot_count) >> 32);
}

}  // namespace vl::config
