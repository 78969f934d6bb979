/*
 * Computes the slot layout of the embedded asset table and the script hashes for the page policy.
 * The layout is found by search: a seeded hash groups keys into buckets, each bucket gets a
 * displacement that sends its keys to free slots, and the next seed is tried when a bucket cannot
 * be placed.
 */
#include <vl/config/asset_build.hpp>

#include <algorithm>
#include <numeric>
#include <openssl/sha.h>

#include <vl/config/asset_hash.hpp>

namespace vl::config {
namespace {

// Buckets of about four keys: large enough that few buckets are empty, small enough that every
// bucket finds a displacement within a few tries even for the last free slots.
std::uint32_t bucket_count_for(std::size_t keys) {
  // Stops at the first power of two that is at least a quarter of the key count: 10 keys give 4
  // buckets, 0 to 4 keys give 1. bucket_of() masks with count - 1 and relies on this.
  std::uint32_t count = 1;
  while (count * 4 < keys) count *= 2;
  return count;
}

constexpr std::uint32_t kDisplacementTries = 1u << 20;
constexpr std::uint64_t kSeedTries = 1000;

}  // namespace

std::expected<PerfectHash, std::string> build_perfect_hash(std::span<const std::string> keys) {
  std::vector<std::string_view> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  // Equal keys share a slot under every seed and displacement, so the search below could only fail
  // after trying them all.
  if (auto dup = std::adjacent_find(sorted.begin(), sorted.end()); dup != sorted.end()) {
    return std::unexpected("repeated key " + std::string(*dup));
  }
  const auto n = static_cast<std::uint32_t>(keys.size());
  const std::uint32_t bucket_count = bucket_count_for(keys.size());

  for (std::uint64_t seed = 0; seed < kSeedTries; ++seed) {
    std::vector<std::uint64_t> hashes(n);
    std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
    for (std::uint32_t i = 0; i < n; ++i) {
      hashes[i] = keyed_hash(seed, keys[i]);
      buckets[bucket_of(hashes[i], bucket_count)].push_back(i);
    }
    std::vector<std::uint32_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0u);
    // Fullest buckets go first, while many slots are free; a lone key can take whatever remains.
    // The stable sort keeps ties in index order.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return buckets[a].size() > buckets[b].size();
    });

    PerfectHash result{seed, std::vector<std::uint32_t>(bucket_count, 0),
                       std::vector<std::uint32_t>(n, 0)};
    std::vector<bool> taken(n, false);
    bool placed_all = true;
    for (std::uint32_t b : order) {
      const auto& members = buckets[b];
      // Empty buckets sort last and keep displacement 0. With no keys this ends the work at once,
      // and the result has no slots.
      if (members.empty()) break;
      bool placed = false;
      std::vector<std::uint32_t> trial(members.size());
      for (std::uint32_t d = 0; d < kDisplacementTries && !placed; ++d) {
        placed = true;
        for (std::size_t k = 0; k < members.size() && placed; ++k) {
          trial[k] = slot_of(hashes[members[k]], d, n);
          // A slot must be free of earlier buckets and of this bucket's keys already tried.
          placed = !taken[trial[k]] &&
                   std::find(trial.begin(), trial.begin() + static_cast<std::ptrdiff_t>(k),
                             trial[k]) == trial.begin() + static_cast<std::ptrdiff_t>(k);
        }
        if (!placed) continue;
        // Slots are marked only once the whole bucket fits, so a failed displacement needs no
        // undoing.
        result.displacements[b] = d;
        for (std::size_t k = 0; k < members.size(); ++k) {
          taken[trial[k]] = true;
          result.slots[members[k]] = trial[k];
        }
      }
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (placed_all) return result;
  }
  return std::unexpected("no perfect hash places these keys");
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left gives two characters and "==", two give three and "=". A lone 0x4D yields
  // indexes 19 and 16, "TQ==".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The digest covers the exact bytes, so even an added space changes it. Its 32 bytes encode to 44
// characters; the single quotes are part of the policy syntax.
std::string script_hash(std::span<const std::uint8_t> script) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(script.data(), script.size(), digest);
  return "'sha256-" + base64_encode(digest) + "'";
}

}  // namespace vl::config
