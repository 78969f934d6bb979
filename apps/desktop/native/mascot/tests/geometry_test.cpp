/*
 * Checks the island's geometry as pure arithmetic, with no window or shell. The main table follows
 * the path a placement takes: a physical work area becomes a logical area, then a box, and the
 * box's rectangles are scaled back to pixels. The other tests pin the pieces this rests on:
 * rounding, clamping, collapsed ranges, panel heights, reuse of a cached area and the JSON text.
 */
#include "vl/mascot/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vl::mascot {
namespace {

using platform::PixelRect;

// A work area in physical pixels with its scale, as a monitor reports it.
struct Area {
  std::int32_t x, y;
  std::uint32_t w, h;
  double s;
};

constexpr Area kFullHd{0, 0, 1920, 1040, 1};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// With no at or down given, the pill sits centred at the top of the area.
constexpr Spot kCentre{};

Spot pill(std::optional<double> at, std::optional<double> down = std::nullopt) { return {Look::pill, at, down}; }

// In the centred row the middle is 960 and the window 736 wide, so it starts at 592 and the tab
// lies 368 into it. At the far left the tab's centre stops at 54 and the window at 0, so the tab
// moves inside the window.
TEST(IslandGeometry, WorkedPlacements) {
  struct Row {
    const char* name;
    Area area;
    Spot spot;
    std::uint8_t kind;
    double height;
    PixelRect window;  // physical, screen
    PixelRect region;  // physical, window
    double pill_x, pill_y;
    std::optional<PixelRect> outside;  // physical, screen
  };
  // At the bottom of the drop, the 48 high tab starts at 1040 - 48 = 992 while the 488 high window
  // cannot start below 552, which leaves pill_y at 440. A 200 high panel adds to the tab for a
  // region of 248; its outside rectangle is inset by 12 at the sides and bottom and by 6 at the
  // top.
  const Row rows[] = {
      {"centred", kFullHd, kCentre, kNoPanel, 0, {592, 0, 1328, 488}, {314, 0, 422, 48}, 368, 0, {}},
      {"far left", kFullHd, pill(0), kNoPanel, 0, {0, 0, 736, 488}, {0, 0, 108, 48}, 54, 0, {}},
      {"far right", kFullHd, pill(1), kNoPanel, 0, {1184, 0, 1920, 488}, {628, 0, 736, 48}, 682, 0, {}},
      {"bottom of the drop", kFullHd, pill(std::nullopt, 1), kNoPanel, 0, {592, 552, 1328, 1040}, {314, 440, 422, 488},
       368, 440, {}},
      {"scale 1.5", {0, 0, 2880, 1560, 1.5}, kCentre, kNoPanel, 0, {888, 0, 1992, 732}, {471, 0, 633, 72}, 368, 0, {}},
      {"scale 1.25 rounds halves away", {0, 0, 1920, 1032, 1.25}, kCentre, kNoPanel, 0, {500, 0, 1420, 610},
       {393, 0, 528, 60}, 368, 0, {}},
      {"scale 2", {0, 0, 3840, 2080, 2}, kCentre, kNoPanel, 0, {1184, 0, 2656, 976}, {628, 0, 844, 96}, 368, 0, {}},
      {"task bar on top", {0, 40, 1920, 1040, 1}, kCentre, kNoPanel, 0, {592, 40, 1328, 528}, {314, 0, 422, 48}, 368,
       0, {}},
      {"narrower than the window", {0, 0, 875, 1000, 1.25}, kCentre, kNoPanel, 0, {-23, 0, 898, 610},
       {393, 0, 528, 60}, 368, 0, {}},
      {"narrower than the pill", {0, 0, 100, 1000, 1}, pill(0.2), kNoPanel, 0, {-318, 0, 418, 488}, {314, 0, 422, 48},
       368, 0, {}},
      {"shorter than the window", {0, 0, 1920, 400, 1}, pill(std::nullopt, 1), kNoPanel, 0, {592, 0, 1328, 488},
       {314, 352, 422, 400}, 368, 352, {}},
      {"notch ignores the spot", kFullHd, {Look::notch, 0, 1}, kNoPanel, 0, {592, 0, 1328, 482}, {314, 0, 422, 42},
       368, 0, {}},
      {"task bar on the left", {62, 0, 1858, 1080, 1}, pill(0), kNoPanel, 0, {62, 0, 798, 488}, {0, 0, 108, 48}, 54,
       0, {}},
      {"monitor left of the primary", {-1920, 0, 1920, 1040, 1}, kCentre, kNoPanel, 0, {-1328, 0, -592, 488},
       {314, 0, 422, 48}, 368, 0, {}},
      {"panel 200", kFullHd, kCentre, 0, 200, {592, 0, 1328, 488}, {150, 0, 586, 248}, 368, 0,
       PixelRect{754, 6, 1166, 236}},
      {"panel 200 at 1.5", {0, 0, 2880, 1560, 1.5}, kCentre, 0, 200, {888, 0, 1992, 732}, {225, 0, 879, 372}, 368, 0,
       PixelRect{1131, 9, 1749, 354}},
      {"big panel open", kFullHd, kCentre, 1, 440, {592, 0, 1328, 488}, {90, 0, 646, 488}, 368, 0,
       PixelRect{694, 6, 1226, 476}},
      {"big panel fitted", kFullHd, kCentre, 1, 150, {592, 0, 1328, 488}, {90, 0, 646, 198}, 368, 0,
       PixelRect{694, 6, 1226, 186}},
      {"wide panel", kFullHd, kCentre, 2, 0, {592, 0, 1328, 488}, {0, 0, 736, 488}, 368, 0,
       PixelRect{604, 6, 1316, 476}},
      {"wide panel at the far left", kFullHd, pill(0), 2, 0, {0, 0, 736, 488}, {0, 0, 736, 488}, 54, 0,
       PixelRect{12, 6, 724, 476}},
      {"panel pushed above the tab", kFullHd, pill(std::nullopt, 1), 0, 200, {592, 552, 1328, 1040},
       {150, 240, 586, 488}, 368, 440, PixelRect{754, 798, 1166, 1028}},
      {"no body takes the cap", kFullHd, kCentre, 0, -5, {592, 0, 1328, 488}, {150, 0, 586, 368}, 368, 0,
       PixelRect{754, 6, 1166, 356}},
      {"notch with a wide panel", kFullHd, {Look::notch, {}, {}}, 2, 0, {592, 0, 1328, 482}, {0, 0, 736, 482}, 368, 0,
       PixelRect{604, 0, 1316, 470}},
  };
  for (const auto& r : rows) {
    const IslandArea area = area_from(r.area.x, r.area.y, r.area.w, r.area.h, r.area.s);
    const IslandBox box = island_box(area, r.spot, r.area.s);
    // Scaling comes last and rounds each edge by itself: in the row narrower than the window, left
    // is 350 - 368 = -18, and times 1.25 that is -22.5, which becomes -23.
    EXPECT_EQ(physical(window_rect(box), r.area.s), r.window) << r.name;
    EXPECT_EQ(physical(island_rect(box, r.height, r.kind), r.area.s), r.region) << r.name;
    const Placement p = placement_of(box, Anchor::top);
    // Placement values stay logical and relative to the window, so a centred tab has 368 at every
    // scale.
    EXPECT_EQ(p.pill_x, r.pill_x) << r.name;
    EXPECT_EQ(p.pill_y, r.pill_y) << r.name;
    EXPECT_EQ(p.notch_width, 0) << r.name;
    EXPECT_EQ(p.notch_height, 30) << r.name;
    if (r.outside) {
      // Unlike the region, this rectangle is in screen coordinates: 592 + 150 + 12 = 754 for the
      // 200 high panel.
      EXPECT_EQ(physical(panel_rect(box, r.height, r.kind), r.area.s), *r.outside) << r.name;
    }
  }
}

// Values outside the 32-bit range, infinity included, stop at its ends, and NaN becomes 0, so a
// bad value never reaches an undefined conversion.
TEST(IslandGeometry, PixelsRoundHalfAwayFromZeroAndClamp) {
  struct Row {
    double v, s;
    std::int32_t want;
  };
  const Row rows[] = {
      {0.5, 1, 1},   {-0.5, 1, -1},  {2.4999, 1, 2}, {-18, 1.25, -23}, {392.5, 1, 393},
      {kNaN, 1, 0},  {1e10, 1, std::numeric_limits<std::int32_t>::max()},
      {-1e10, 1, std::numeric_limits<std::int32_t>::min()}, {std::numeric_limits<double>::infinity(), 1,
                                                             std::numeric_limits<std::int32_t>::max()},
  };
  for (const auto& r : rows) EXPECT_EQ(px(r.v, r.s), r.want) << r.v << " at " << r.s;
}

TEST(IslandGeometry, RangesCollapseAndNaNFindsTheMiddle) {
  EXPECT_EQ(limit(5, 0, 10), 5);
  EXPECT_EQ(limit(-1, 0, 10), 0);
  // NaN lies on neither side of a bound, so it is given the middle of the range.
  EXPECT_EQ(limit(kNaN, 0, 10), 5);
  EXPECT_EQ(limit(0, 10, 4), 7) << "a reversed range is its midpoint";
  const double big = std::numeric_limits<double>::max();
  // Adding the two before halving would overflow.
  EXPECT_EQ(midpoint(big, big), big) << "no overflow to infinity";

  // A down that is not finite counts as no drop, which leaves y at the top of the area.
  auto [x, y] = island_origin(area_from(0, 0, 1920, 1040, 1), kNaN, std::numeric_limits<double>::infinity());
  EXPECT_EQ(x, 960) << "an at that is not finite means the centre";
  EXPECT_EQ(y, 0);
  // A NaN in the area gives an empty range and is not passed on.
  EXPECT_EQ(drop_range(IslandArea{0, 0, 10, 10, kNaN}), 0);
}

// place_island relies on this to choose between its cached area and a fresh one.
TEST(IslandGeometry, ACachedAreaServesWhileOnlyItsBottomMoved) {
  const IslandArea cached = area_from(0, 0, 1920, 1040, 1);
  EXPECT_TRUE(keeps_cached_area(cached, area_from(0, 0, 1920, 1000, 1)));
  // 62 + 1858 is again 1920, so only the left edge differs, and that alone is enough to drop the
  // cached area.
  EXPECT_FALSE(keeps_cached_area(cached, area_from(62, 0, 1858, 1040, 1)));
  EXPECT_FALSE(keeps_cached_area(cached, area_from(0, 40, 1920, 1040, 1)));
}

// The cap is 320 for kind 0 and 440 for kinds 1 and 2. A body of zero, below zero or NaN takes the
// cap, a larger one is cut to it, and 200 or 150 passes unchanged.
TEST(IslandGeometry, PanelHeights) {
  struct Row {
    double body;
    std::uint8_t kind;
    double want;
  };
  const Row rows[] = {{0, 0, 320}, {-5, 0, 320}, {1000, 0, 320}, {200, 0, 200}, {kNaN, 1, 440}, {150, 1, 150},
                      {900, 2, 440}};
  for (const auto& r : rows) EXPECT_EQ(panel_height(r.body, r.kind), r.want) << r.body << " kind " << int(r.kind);
}

// Compared as text, since parsing would lose the key order. Whole numbers are written without a
// fraction, 368 and not 368.0, while 54.5 keeps its own.
TEST(IslandGeometry, PlacementJsonKeepsItsKeyOrder) {
  EXPECT_EQ(placement_json({Anchor::top, Look::pill, 0, 30, 368, 0}),
            R"({"anchor":"top","look":"pill","notch":{"width":0,"height":30},"pill":{"x":368,"y":0}})");
  EXPECT_EQ(placement_json({Anchor::notch, Look::notch, 0, 30, 54.5, 440}),
            R"({"anchor":"notch","look":"notch","notch":{"width":0,"height":30},"pill":{"x":54.5,"y":440}})");
}

}  // namespace
}  // namespace vl::mascot
