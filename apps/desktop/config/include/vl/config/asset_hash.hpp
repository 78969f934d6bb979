#pragma once
// The keyed hash and slot choice of the embedded asset table. The generator that builds the table
// and the runtime that reads it both include this header, so the two cannot place a key differently.
//
// A key is hashed once over its bytes. The hash picks a bucket (a mask, the bucket count is a power
// of two); the bucket's displacement, chosen by the generator, moves the hash to the key's own slot
// (one modulo). Every stored key has its own slot, so a lookup is one hash and one key comparison.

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

// FNV-1a over the bytes, started from the seed, then mixed so that every output bit depends on
// every input byte. No length or terminator is added.
constexpr std::uint64_t keyed_hash(std::uint64_t seed, std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return mix64(h);
}

constexpr std::uint32_t bucket_of(std::uint64_t hash, std::uint32_t bucket_count) {
  return static_cast<std::uint32_t>(hash >> 32) & (bucket_count - 1);
}

constexpr std::uint32_t slot_of(std::uint64_t hash, std::uint32_t displacement,
                                std::uint32_t slot_count) {
  return static_cast<std::uint32_t>(mix64(hash + displacement * 0x9e3779b97f4a7c15ULL) %
                                    slot_count);
}

}  // namespace vl::config
