#pragma once
// A lecture-key chord as the global-shortcut service numbers it: a modifier set and a key code.
// The codes follow the shortcut service's own numbering; backends map them to their key symbols.

#include <compare>
#include <cstdint>

namespace vl::platform {

inline constexpr std::uint32_t kModAlt = 0x1;
inline constexpr std::uint32_t kModControl = 0x8;  // written "Mod" in chord texts
inline constexpr std::uint32_t kModShift = 0x200;

// Key code ranges.
inline constexpr std::uint8_t kCodeDigit0 = 5;   // Digit0..Digit9 = 5..14
inline constexpr std::uint8_t kCodeKeyA = 19;    // KeyA..KeyZ = 19..44
inline constexpr std::uint8_t kCodeSpace = 62;
inline constexpr std::uint8_t kCodeF1 = 160;     // F1..F12 = 160..171

struct Chord {
  std::uint32_t mods = 0;
  std::uint32_t id = 0;  // mods << 16 | code: what the shortcut service knows the chord by
  std::uint8_t code = 0;

  friend bool operator==(const Chord&, const Chord&) = default;
};

constexpr Chord make_chord(std::uint32_t mods, std::uint8_t code) { return {mods, (mods << 16) | code, code}; }

}  // namespace vl::platform
