/*
 * Gets the window icon in one of two ways: ResourceIconSource loads bitmaps from the system and
 * converts them, while AssetPngIconSource finds a PNG among the assets and decodes it with libpng.
 * Both end in an RgbaImage with four bytes per pixel, or in an error text.
 */
#include <vl/config/icon.hpp>

#include <algorithm>
#include <png.h>
#include <utility>

#include <vl/config/assets.hpp>

namespace vl::config {

std::expected<RgbaImage, std::string> icon_from_bitmaps(const IconBitmaps& bitmaps) {
  if (!bitmaps.color) return std::unexpected("monochrome icons are not supported");
  const std::size_t pixels = std::size_t{bitmaps.width} * bitmaps.height;
  if (bitmaps.color->size() != pixels * 4) return std::unexpected("the colour bitmap is truncated");

  RgbaImage image{bitmaps.width, bitmaps.height, *bitmaps.color};
  bool any_alpha = false;
  for (std::size_t i = 0; i < pixels; ++i) {
    // The colour bitmap has blue first and red third; the image wants them the other way round.
    std::swap(image.rgba[4 * i], image.rgba[4 * i + 2]);
    // If alpha is zero in all pixels, the bitmap does not use it, and the mask decides instead.
    any_alpha |= image.rgba[4 * i + 3] != 0;
  }
  if (any_alpha) return image;

  // An icon without transparency of its own: its mask says which pixels show.
  const std::size_t stride = (std::size_t{bitmaps.width} + 31) / 32 * 4;
  // Mask rows hold one bit per pixel, padded to four bytes: a width of 32 takes 4 bytes, 33 takes
  // 8.
  if (bitmaps.mask.size() < stride * bitmaps.height) {
    return std::unexpected("the mask bitmap is truncated");
  }
  for (std::uint32_t y = 0; y < bitmaps.height; ++y) {
    for (std::uint32_t x = 0; x < bitmaps.width; ++x) {
      const std::uint8_t byte = bitmaps.mask[y * stride + x / 8];
      // The highest bit is the leftmost pixel: x = 10 reads bit 5 of byte 1. A set bit hides the
      // pixel.
      const bool transparent = (byte >> (7 - x % 8)) & 1;
      image.rgba[4 * (std::size_t{y} * bitmaps.width + x) + 3] = transparent ? 0 : 255;
    }
  }
  return image;
}

std::expected<RgbaImage, std::string> ResourceIconSource::window_icon(const AssetTable&) {
  const int width = system_->icon_width() < 1 ? 32 : system_->icon_width();
  const int height = system_->icon_height() < 1 ? 32 : system_->icon_height();
  auto bitmaps = system_->load_icon(kIconResource, width, height);
  if (!bitmaps) return std::unexpected(bitmaps.error());
  return icon_from_bitmaps(*bitmaps);
}

std::expected<RgbaImage, std::string> AssetPngIconSource::window_icon(const AssetTable& assets) {
  std::string key;
  assets.for_each([&](const StoredAsset& asset) {
    // The visit cannot be stopped early, so the empty key test keeps the first match.
    if (key.empty() && asset.key.starts_with(prefix_) && asset.key.ends_with(".png")) {
      key = asset.key;
    }
  });
  if (key.empty()) return std::unexpected("no application icon among the assets");
  const std::optional<Bytes> png = assets.get(key);
  if (!png) return std::unexpected("the application icon does not decompress");
  return decode_png(*png);
}

std::expected<RgbaImage, std::string> decode_png(const std::vector<std::uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    std::string why = image.message;
    png_image_free(&image);
    return std::unexpected("not a PNG image: " + why);
  }
  // Has to be set between the two read calls: PNG_IMAGE_SIZE and the final read both go by it, so
  // palette and grey images also come out as RGBA.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    std::string why = image.message;
    png_image_free(&image);
    return std::unexpected("the PNG image is damaged: " + why);
  }
  return out;
}

}  // namespace vl::config
