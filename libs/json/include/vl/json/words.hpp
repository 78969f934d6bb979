#pragma once
// Eight bytes at a time: the word loads and byte tests that the text scans share. A "mark" word has
// the high bit of each byte that passes a test set, and no other bit.

#include <cstdint>
#include <cstring>

namespace vl::json::words {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// The eight bytes at `p`, any alignment.
inline std::uint64_t load8(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Non-zero exactly when some byte is zero (the marks themselves may be wrong above the first).
constexpr std::uint64_t has_zero(std::uint64_t word) { return (word - kOnes) & ~word & kHigh; }

// Non-zero exactly when some byte is below `n` (n at most 0x80; same caveat as has_zero).
constexpr std::uint64_t has_below(std::uint64_t word, std::uint8_t n) { return (word - kOnes * n) & ~word & kHigh; }

// Marks the bytes from `lo` to `hi` (lo <= hi < 0x80), for a word whose bytes are all below 0x80:
// no sum carries out of its byte, so every mark is exact.
constexpr std::uint64_t in_range(std::uint64_t ascii_word, std::uint8_t lo, std::uint8_t hi) {
  return (ascii_word + kOnes * (0x80U - lo)) & ~(ascii_word + kOnes * (0x7FU - hi)) & kHigh;
}

// How many bytes a mark word marks.
constexpr std::uint64_t count_marks(std::uint64_t marks) { return ((marks >> 7) * kOnes) >> 56; }

}  // namespace vl::json::words
