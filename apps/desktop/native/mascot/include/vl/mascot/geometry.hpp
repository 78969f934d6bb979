#pragma once
// Where the island sits and how large its window, its region and its panel are: plain functions of
// the work area, the spot and the panel. Lengths are logical pixels, y downwards, until px() turns
// them into physical pixels at the window-system calls.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vl/platform/window_ops.hpp"

namespace vl::mascot {

enum class Look : std::uint8_t { notch = 0, pill = 1 };
enum class Anchor : std::uint8_t { notch = 0, top = 1 };

// Panel kinds: 0 normal, 1 big, 2 wide; kNoPanel while none is open.
inline constexpr std::uint8_t kNoPanel = 255;

struct Spot {
  Look look = Look::pill;
  std::optional<double> at;    // 0 leftmost .. 1 rightmost along the usable top edge; none: centred
  std::optional<double> down;  // 0 on the edge .. 1 at the bottom of the drop; none: on the edge
  friend bool operator==(const Spot&, const Spot&) = default;
};

struct IslandArea {
  double left = 0, top = 0, width = 0, right = 0, bottom = 0;
  friend bool operator==(const IslandArea&, const IslandArea&) = default;
};

struct Placement {
  Anchor anchor = Anchor::notch;
  Look look = Look::pill;
  double notch_width = 0;
  double notch_height = 0;
  double pill_x = 0;
  double pill_y = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// What the window work needs: the look, the area's edges, the island's centre and top, its tab, and
// the scale of the monitor the area belongs to.
struct IslandBox {
  Look look = Look::pill;
  double left = 0, right = 0, top = 0, bottom = 0;
  double cx = 0, iy = 0;
  double nw = 0, nh = 30, off = 6;
  double scale = 1;
};

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Half the closed pill's region wide, and its whole height: a closed pill stays in the work area.
inline constexpr double kSideMargin = 54;
inline constexpr double kDropMargin = 48;

double midpoint(double a, double b);
// limit(v, lo, hi) with a range that does not hold hi > lo collapsed to its midpoint first.
double limit(double v, double lo, double hi);
double clamp01(double v);
// v * scale rounded half away from zero and clamped to 32 bits; 0 for a value that is not a number.
std::int32_t px(double v, double scale);

// The work area of a monitor (physical position and size) in logical pixels.
IslandArea area_from(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height, double scale);
// Whether a cached area still serves for a new one: same left, width and top, the new edges numbers.
bool keeps_cached_area(const IslandArea& cached, const IslandArea& fresh);

// The island's centre x and its drop below the top edge.
std::pair<double, double> island_origin(const IslandArea& area, std::optional<double> at, std::optional<double> down);
// The drop range below the top edge.
double drop_range(const IslandArea& area);
IslandBox island_box(const IslandArea& area, const Spot& spot, double scale);

// The window in screen coordinates (x, y, outer width, height).
Rect window_rect(const IslandBox& box);
// The island's tab and its panel, in screen coordinates.
Rect panel_rect(const IslandBox& box, double panel_height, std::uint8_t panel_kind);
// The window's region in window coordinates.
Rect island_rect(const IslandBox& box, double panel_height, std::uint8_t panel_kind);

// What the island page paints (window coordinates): the tab, a capsule as wide as the panel
// rectangle is without a panel and as tall as the notch, at the top of the panel's rectangle; and
// while a panel is open, the card that fills the rest of that rectangle below a small gap.
struct Painted {
  Rect rect;
  double radius = 0;
  friend bool operator==(const Painted&, const Painted&) = default;
};
inline constexpr double kTabGap = 4;
inline constexpr double kCardRadius = 16;
std::vector<Painted> painted_shapes(const IslandBox& box, double panel_height, std::uint8_t panel_kind);
std::vector<platform::RoundedRect> physical(const std::vector<Painted>& shapes, double scale);

// A rectangle in physical pixels, right and bottom exclusive; edges in 64 bits, then clamped.
platform::PixelRect physical(const Rect& r, double scale);

Placement placement_of(const IslandBox& box, Anchor anchor);
// {"anchor":..,"look":..,"notch":{"width":..,"height":..},"pill":{"x":..,"y":..}}
std::string placement_json(const Placement& p);

// Panel kinds: the panel's width and its height cap.
struct PanelKind {
  double width;
  double cap;
};
std::optional<PanelKind> panel_kind(std::uint8_t kind);
// The panel body height for a measured body: at most the cap, the cap for no body.
double panel_height(double body, std::uint8_t kind);

}  // namespace vl::mascot
