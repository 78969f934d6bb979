#pragma once
// The build-time half of the asset table: used by the asset generator, and by tests to check what
// it made.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl::config {

// Parameters under which every key falls on its own slot (see asset_hash.hpp).
struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displacements;  // one per bucket, a power of two of them
  std::vector<std::uint32_t> slots;          // the slot of keys[i]
};

// Fails for a repeated key (and, in theory, for keys no seed separates).
std::expected<PerfectHash, std::string> build_perfect_hash(std::span<const std::string> keys);

std::string base64_encode(std::span<const std::uint8_t> bytes);

// "'sha256-" + base64 of the SHA-256 digest + "'": 53 characters.
std::string script_hash(std::span<const std::uint8_t> script);

}  // namespace vl::config
