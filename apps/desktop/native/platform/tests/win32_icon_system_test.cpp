// Against icons in this test program's own resources (fixtures/icons.rc): 32512 with an alpha
// channel, 2 with all alpha bytes 0 and a mask, 3 monochrome; each 4 by 4 pixels.

#include "vl/platform/windows/win32_icon_system.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include "vl/config/assets.hpp"

namespace vl::platform {
namespace {

// Picks bytes 3, 7, 11 and so on, one per pixel in the image's row order, so a 4 by 4 image of 64
// bytes yields 16 values.
std::vector<std::uint8_t> alpha_of(const config::RgbaImage& image) {
  std::vector<std::uint8_t> alpha;
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) alpha.push_back(image.rgba[i]);
  return alpha;
}

TEST(Win32IconSystem, ReadsTheProgramsIconAsRgba) {
  Win32IconSystem system;
  auto bitmaps = system.load_icon(config::kIconResource, 4, 4);
  ASSERT_TRUE(bitmaps) << bitmaps.error();
  auto image = config::icon_from_bitmaps(*bitmaps);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 4u);
  EXPECT_EQ(image->height, 4u);
  // The fixture's pixel (x, y) is B = 10x + 1, G = 10y + 2, R = 100 + x + y, A = 50 + 4x + y.
  ASSERT_EQ(image->rgba.size(), 64u);
  for (std::uint8_t y = 0; y < 4; ++y) {
    for (std::uint8_t x = 0; x < 4; ++x) {
      // Rows follow each other without padding, four bytes a pixel. For x = 1, y = 2 the offset is
      // 4 * (8 + 1) = 36 and the expected bytes are 103, 22, 11, 56. Each channel has its own
      // formula, so swapped red and blue or flipped rows would fail here.
      const std::size_t at = 4 * (y * 4u + x);
      EXPECT_EQ(std::vector<std::uint8_t>(image->rgba.begin() + at, image->rgba.begin() + at + 4),
                (std::vector<std::uint8_t>{std::uint8_t(100 + x + y), std::uint8_t(10 * y + 2), std::uint8_t(10 * x + 1),
                                           std::uint8_t(50 + 4 * x + y)}))
          << int(x) << "," << int(y);
    }
  }
}

TEST(Win32IconSystem, AnIconWithoutAlphaTakesItsMask) {
  Win32IconSystem system;
  auto bitmaps = system.load_icon(2, 4, 4);
  ASSERT_TRUE(bitmaps) << bitmaps.error();
  auto image = config::icon_from_bitmaps(*bitmaps);
  ASSERT_TRUE(image) << image.error();
  // Mask rows 1010, 0101, 1111, 0000 (set = transparent).
  EXPECT_EQ(alpha_of(*image), (std::vector<std::uint8_t>{0, 255, 0, 255, 255, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255}));
  // The first pixel is masked out, with alpha 0 above, yet it keeps its colour bytes.
  EXPECT_EQ(std::vector<std::uint8_t>(image->rgba.begin(), image->rgba.begin() + 3), (std::vector<std::uint8_t>{7, 8, 9}));
}

TEST(Win32IconSystem, MonochromeAndMissingIconsGiveNoIcon) {
  Win32IconSystem system;
  auto mono = system.load_icon(3, 4, 4);
  ASSERT_TRUE(mono) << mono.error();
  // Loading a monochrome icon succeeds; the refusal comes from the conversion.
  EXPECT_EQ(config::icon_from_bitmaps(*mono).error(), "monochrome icons are not supported");
  // No resource has this number, so here the load itself fails.
  auto missing = system.load_icon(99, 4, 4);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("no icon: ")) << missing.error();
}

// Holds no assets at all, so window_icon finds no icon among them and has to take the one in the
// program's resources.
class NoAssets final : public config::AssetTable {
 public:
  std::optional<config::Bytes> get(std::string_view) const override { return std::nullopt; }
  void for_each(const std::function<void(const config::StoredAsset&)>&) const override {}
  std::span<const std::string_view> script_hashes(std::string_view) const override { return {}; }
};

// The whole algorithm: the system's icon size, resource 32512 at it.
TEST(Win32IconSystem, TheDefaultWindowIconHasTheSystemsIconSize) {
  Win32IconSystem system;
  // A width of 0 would leave the size comparison below without meaning.
  ASSERT_GE(system.icon_width(), 1);
  config::ResourceIconSource source{system};
  const NoAssets none;
  auto image = source.window_icon(none);
  ASSERT_TRUE(image) << image.error();
  // The size depends on the machine, so it is asked of the system rather than written as a number.
  EXPECT_EQ(image->width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXICON)));
  EXPECT_EQ(image->height, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYICON)));
}

}  // namespace
}  // namespace vl::platform
