#pragma once
// The embedded pages: a read-only table of brotli streams made when the program is built, and the
// serving rule the shell's asset handler follows (fallbacks, MIME type, completed policy).
//
// Thread-safety: the table is immutable; every call may run on any thread at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vl/config/policy.hpp>

namespace vl::config {

using Bytes = std::vector<std::uint8_t>;

// One stored asset as the generated table lays it out.
struct AssetEntry {
  std::string_view key;        // absolute path, "/index.html" or "/assets/<name>-<hash>.<ext>"
  std::uint32_t offset;        // of its brotli stream in the blob
  std::uint32_t stored_size;   // bytes of the brotli stream
  std::uint32_t size;          // bytes once decompressed
};

// What the generator emits for one table (see asset_hash.hpp for the slot rule).
struct AssetData {
  std::uint64_t seed;
  std::span<const std::uint32_t> displacements;  // one per bucket; the count is a power of two
  std::span<const AssetEntry> slots;             // one per key, at the key's own slot
  const std::uint8_t* blob;
  std::span<const std::string_view> script_hashes;  // "'sha256-<base64>'", ascending
};

struct StoredAsset {
  std::string_view key;
  std::span<const std::uint8_t> stored;  // the brotli stream
  std::size_t size;                      // its decompressed length
};

// The shell's asset interface.
class AssetTable {
 public:
  virtual ~AssetTable() = default;
  virtual void setup() {}
  // The decompressed bytes of `key` (exact, absolute), in a new buffer on every call; nothing when
  // the table has no such key.
  virtual std::optional<Bytes> get(std::string_view key) const = 0;
  virtual void for_each(const std::function<void(const StoredAsset&)>& visit) const = 0;
  // The script sources the policy of `page` names: the table's script hashes, then the page's own
  // inline ones (our pages have none).
  virtual std::span<const std::string_view> script_hashes(std::string_view page) const = 0;
};

// The table compiled into the program by the asset generator.
class EmbeddedAssets final : public AssetTable {
 public:
  explicit EmbeddedAssets(const AssetData& data) : data_(&data) {}

  std::optional<Bytes> get(std::string_view key) const override;
  void for_each(const std::function<void(const StoredAsset&)>& visit) const override;
  std::span<const std::string_view> script_hashes(std::string_view page) const override;

  // The slot entry of `key`, or nullptr: one keyed hash and one comparison.
  const AssetEntry* find(std::string_view key) const;

 private:
  const AssetData* data_;
};

// The MIME type for a key, by its extension ("application/octet-stream" when unknown).
std::string_view mime_type(std::string_view key);

struct ServedAsset {
  std::string key;                    // the key that was served
  Bytes body;
  std::string_view mime;
  std::optional<std::string> policy;  // the Content-Security-Policy header, HTML only
};

// Answers a request for `path` (the URL path, without query): "" asks for "index.html"; then
// `path`, `path`.html, `path`/index.html and finally the main page are tried in turn. An HTML answer
// carries `policy` completed with the page's script hashes and the nonces of what the shell injects.
// Nothing only when the table lacks even the main page.
std::optional<ServedAsset> serve(const AssetTable& table, std::string_view path,
                                 std::string_view policy, const InjectedSources& injected = {});

}  // namespace vl::config
