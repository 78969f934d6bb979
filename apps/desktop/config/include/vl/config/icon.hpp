#pragma once
// The default window icon: an RGBA image made at start-up, or none when making it failed.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vl::config {

class AssetTable;

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // top-down rows, 4 bytes a pixel
};

// An icon's bitmaps as the window system hands them out.
struct IconBitmaps {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::vector<std::uint8_t>> color;  // 32-bit top-down BGRA; none for a monochrome icon
  // 1 bit a pixel, most significant bit first, rows padded to 4 bytes, top-down; set = transparent.
  std::vector<std::uint8_t> mask;
};

// RGBA from the bitmaps: blue and red swapped; when every alpha byte is 0, alpha comes from the mask
// (clear bit 255, set bit 0). Fails "monochrome icons are not supported" without a colour bitmap.
std::expected<RgbaImage, std::string> icon_from_bitmaps(const IconBitmaps& bitmaps);

// The window system's part in making the icon (a Windows backend reads resource 32512).
// Called once, on the context-building thread.
class IconSystem {
 public:
  virtual ~IconSystem() = default;
  virtual int icon_width() const = 0;
  virtual int icon_height() const = 0;
  virtual std::expected<IconBitmaps, std::string> load_icon(int resource, int width,
                                                            int height) = 0;
};

inline constexpr int kIconResource = 32512;

// Where the default window icon comes from.
class IconSource {
 public:
  virtual ~IconSource() = default;
  virtual std::expected<RgbaImage, std::string> window_icon(const AssetTable& assets) = 0;
};

// The program's own icon resource at the system's icon size (a size below 1 counts as 32).
class ResourceIconSource final : public IconSource {
 public:
  explicit ResourceIconSource(IconSystem& system) : system_(&system) {}
  std::expected<RgbaImage, std::string> window_icon(const AssetTable& assets) override;

 private:
  IconSystem* system_;
};

// The application icon among the embedded pages' assets: the first PNG whose key starts with
// `key_prefix` (the build tool adds a content hash to the name).
class AssetPngIconSource final : public IconSource {
 public:
  explicit AssetPngIconSource(std::string key_prefix) : prefix_(std::move(key_prefix)) {}
  std::expected<RgbaImage, std::string> window_icon(const AssetTable& assets) override;

 private:
  std::string prefix_;
};

// Decodes a PNG file into RGBA.
std::expected<RgbaImage, std::string> decode_png(const std::vector<std::uint8_t>& png);

}  // namespace vl::config
