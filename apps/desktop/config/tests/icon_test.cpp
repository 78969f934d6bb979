/*
 * Checks the ways a window icon is made: from raw colour and mask bitmaps, from a system resource,
 * and from a PNG among the assets. icon_from_bitmaps is tested directly first, then through
 * ResourceIconSource, with a fake system supplying the bitmaps. Each way ends in RGBA bytes, row
 * by row.
 */
#include <vl/assets/fixture.hpp>
#include <vl/config/assets.hpp>
#include <vl/config/icon.hpp>

#include <gtest/gtest.h>

namespace vl::config {
namespace {

TEST(Icon, SwapsBlueAndRedAndKeepsItsOwnAlpha) {
  // The mask marks both pixels transparent, yet alphas 4 and 0 come through: one non-zero alpha is
  // enough for the mask to be ignored.
  const IconBitmaps bitmaps{2, 1, std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 0}, {0xff, 0, 0, 0}};
  const auto image = icon_from_bitmaps(bitmaps);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{3, 2, 1, 4, 7, 6, 5, 0}));
}

TEST(Icon, AllZeroAlphaTakesTheMask) {
  // 3 x 2 pixels; mask rows are padded to 4 bytes. Row 0: 101, row 1: 010 (set = transparent).
  IconBitmaps bitmaps{3, 2, std::vector<std::uint8_t>(3 * 2 * 4, 9),
                      {0b1010'0000, 0, 0, 0, 0b0100'0000, 0, 0, 0}};
  // Clears only the alpha bytes; the colours stay 9, so alpha alone decides that the mask is used.
  for (std::size_t i = 3; i < bitmaps.color->size(); i += 4) (*bitmaps.color)[i] = 0;
  const auto image = icon_from_bitmaps(bitmaps);
  ASSERT_TRUE(image);
  std::vector<std::uint8_t> alpha;
  for (std::size_t i = 3; i < image->rgba.size(); i += 4) alpha.push_back(image->rgba[i]);
  EXPECT_EQ(alpha, (std::vector<std::uint8_t>{0, 255, 0, 255, 0, 255}));
}

TEST(Icon, RefusesMonochromeAndTruncatedBitmaps) {
  EXPECT_EQ(icon_from_bitmaps({4, 4, std::nullopt, std::vector<std::uint8_t>(16)}).error(),
            "monochrome icons are not supported");
  // A 4 x 4 icon needs 64 colour bytes and, with rows padded to 4 bytes, 16 mask bytes. Here the
  // colour is one pixel short, and below the mask is one byte short.
  EXPECT_FALSE(icon_from_bitmaps({4, 4, std::vector<std::uint8_t>(60), {}}));
  EXPECT_FALSE(icon_from_bitmaps({4, 4, std::vector<std::uint8_t>(64), std::vector<std::uint8_t>(15)}));
}

// Hands out whatever answer the test has set and records the last request. The width starts at 0
// to reach the fallback size, while 48 is passed on unchanged.
class FakeIconSystem final : public IconSystem {
 public:
  int width = 0;
  int height = 48;
  std::expected<IconBitmaps, std::string> answer = std::unexpected("no icon");
  int asked_resource = 0, asked_width = 0, asked_height = 0;

  int icon_width() const override { return width; }
  int icon_height() const override { return height; }
  std::expected<IconBitmaps, std::string> load_icon(int resource, int w, int h) override {
    asked_resource = resource;
    asked_width = w;
    asked_height = h;
    return answer;
  }
};

TEST(Icon, ResourceSourceAsksForTheSystemSize) {
  const EmbeddedAssets assets{vl::assets::fixture()};
  FakeIconSystem system;
  ResourceIconSource source{system};
  EXPECT_EQ(source.window_icon(assets).error(), "no icon");
  EXPECT_EQ(system.asked_resource, 32512);
  EXPECT_EQ(system.asked_width, 32);  // below 1 counts as 32
  EXPECT_EQ(system.asked_height, 48);

  // The source refers to this system and asks it again on each call, so a new answer shows in the
  // next result.
  system.answer = IconBitmaps{1, 1, std::nullopt, {0, 0, 0, 0}};
  EXPECT_EQ(source.window_icon(assets).error(), "monochrome icons are not supported");
  system.answer = IconBitmaps{1, 1, std::vector<std::uint8_t>{10, 20, 30, 40}, {0, 0, 0, 0}};
  EXPECT_EQ(source.window_icon(assets)->rgba, (std::vector<std::uint8_t>{30, 20, 10, 40}));
}

TEST(Icon, ApplicationPngFromTheAssets) {
  const EmbeddedAssets assets{vl::assets::fixture()};
  AssetPngIconSource source{"/assets/icon-192-"};
  const auto image = source.window_icon(assets);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 192u);
  EXPECT_EQ(image->height, 192u);
  ASSERT_EQ(image->rgba.size(), 192u * 192u * 4u);
  auto pixel = [&](std::size_t x, std::size_t y) {
    // Pixel (96, 20) starts at byte 4 * (20 * 192 + 96) = 15744. The size assertion above keeps
    // these offsets inside the buffer.
    const std::size_t at = 4 * (y * 192 + x);
    return std::vector<std::uint8_t>(image->rgba.begin() + static_cast<std::ptrdiff_t>(at),
                                     image->rgba.begin() + static_cast<std::ptrdiff_t>(at + 4));
  };
  EXPECT_EQ(pixel(0, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  // Shows that PNG pixels keep their channel order; the swap used for bitmaps would give 235, 99,
  // 37.
  EXPECT_EQ(pixel(96, 20), (std::vector<std::uint8_t>{37, 99, 235, 255}));
  EXPECT_EQ(pixel(96, 100), (std::vector<std::uint8_t>{255, 255, 255, 255}));

  EXPECT_FALSE(AssetPngIconSource{"/assets/none-"}.window_icon(assets));
  // Starts like a PNG but leaves the signature after four bytes, so decoding must fail.
  EXPECT_FALSE(decode_png({0x89, 'P', 'N', 'G', 0, 1, 2}));
}

}  // namespace
}  // namespace vl::config
