/*
 * Looks up Brotli-compressed files in a prebuilt table and turns a requested path into a body, a
 * MIME type and, for HTML, a completed content security policy. serve() tries several keys in turn
 * through the AssetTable interface. In EmbeddedAssets each try goes through find(), which hashes
 * the key to a single slot, and get(), which decompresses that slot's part of the shared blob.
 */
#include <vl/config/assets.hpp>

#include <array>
#include <brotli/decode.h>
#include <utility>

#include <vl/config/asset_hash.hpp>

namespace vl::config {

const AssetEntry* EmbeddedAssets::find(std::string_view key) const {
  const auto slot_count = static_cast<std::uint32_t>(data_->slots.size());
  if (slot_count == 0) return nullptr;
  const std::uint64_t hash = keyed_hash(data_->seed, key);
  const auto bucket_count = static_cast<std::uint32_t>(data_->displacements.size());
  const std::uint32_t displacement = data_->displacements[bucket_of(hash, bucket_count)];
  const AssetEntry& entry = data_->slots[slot_of(hash, displacement, slot_count)];
  // The hash sends unknown keys to some slot as well, so only this comparison tells a hit from a
  // miss.
  return entry.key == key ? &entry : nullptr;
}

std::optional<Bytes> EmbeddedAssets::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  Bytes out(entry->size);
  // Goes in as the room in out and comes back as the bytes written: a longer stream fails to
  // decode, a shorter one shows as a different length.
  std::size_t decoded = out.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      entry->stored_size, data_->blob + entry->offset, &decoded, out.data());
  // A stream that does not decode to its stored length is a build fault; it is reported as a
  // missing asset rather than served damaged.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->size) return std::nullopt;
  return out;
}

void EmbeddedAssets::for_each(const std::function<void(const StoredAsset&)>& visit) const {
  for (const AssetEntry& entry : data_->slots) {
    // Visitors get the compressed bytes; the last field is the length after decoding.
    visit(StoredAsset{entry.key, {data_->blob + entry.offset, entry.stored_size}, entry.size});
  }
}

// The key is ignored, so each page gets the hashes of the whole table.
std::span<const std::string_view> EmbeddedAssets::script_hashes(std::string_view) const {
  return data_->script_hashes;
}

std::string_view mime_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".webp", "image/webp"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (key.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve(const AssetTable& table, std::string_view path,
                                 std::string_view policy, const InjectedSources& injected) {
  const std::string asked = path.empty() ? std::string("index.html") : std::string(path);
  // "/mascot" misses as it stands and hits as "/mascot.html". The last candidate gives unknown
  // paths the main page.
  const std::string candidates[] = {asked, asked + ".html", asked + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    std::optional<Bytes> body = table.get(key);
    if (!body) continue;
    // The type comes from the key that was found, not from the path asked for, so "/mascot" is
    // still text/html.
    ServedAsset served{key, std::move(*body), mime_type(key), std::nullopt};
    if (served.mime == "text/html") {
      served.policy = complete_policy(policy, table.script_hashes(key), injected);
    }
    return served;
  }
  return std::nullopt;
}

}  // namespace vl::config
