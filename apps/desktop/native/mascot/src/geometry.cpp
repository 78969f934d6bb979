/*
 * Works out where the island's window, pill and panel go in logical pixels, and turns the results
 * into physical pixels and JSON. A monitor area and a spot become a box; the window's rectangle is
 * derived from the box, and the panel, region, painted shapes and placement are measured against
 * that window. The functions keep no state, so equal input gives equal output.
 */
#include "vl/mascot/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vl/json/writer.hpp"
#include "vl/support/rounding.hpp"

namespace vl::mascot {
namespace {

constexpr double kHalfMax = std::numeric_limits<double>::max() / 2;
constexpr double kInner = 700;     // the window's content width for a notch no wider than this
constexpr double kSideBand = 12;   // around the content on each side, and below the panel
constexpr double kPanelBand = 440; // the panel's room below the tab

// A range that does not hold hi > lo (equal, reversed or not a number) becomes its midpoint.
std::pair<double, double> collapsed(double lo, double hi) {
  if (hi > lo) return {lo, hi};
  double m = midpoint(lo, hi);
  return {m, m};
}

// Unlike limit, this leaves a reversed range as it is, and hi then wins; callers here check the
// fit first or pass a range that cannot reverse.
double clamp_between(double v, double lo, double hi, double nan_gives) {
  if (std::isnan(v)) return nan_gives;
  return std::min(std::max(v, lo), hi);
}


}  // namespace

double midpoint(double a, double b) {
  if (std::fabs(a) > kHalfMax || std::fabs(b) > kHalfMax) return a / 2 + b / 2;
  return (a + b) / 2;
}

// A reversed range gives its midpoint whatever v is: limit(9, 10, 0) is 5. NaN also lands in the
// middle.
double limit(double v, double lo, double hi) {
  auto [l, h] = collapsed(lo, hi);
  if (std::isnan(v)) return midpoint(l, h);
  return std::min(std::max(v, l), h);
}

double clamp01(double v) { return std::min(std::max(v, 0.0), 1.0); }

std::int32_t px(double v, double scale) { return round_to<std::int32_t>(v * scale); }

IslandArea area_from(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height, double scale) {
  IslandArea a;
  a.left = x / scale;
  a.top = y / scale;
  a.width = width / scale;
  a.right = a.left + a.width;
  a.bottom = a.top + height / scale;
  return a;
}

// A changed bottom alone still keeps the cached area, though a NaN one does not.
bool keeps_cached_area(const IslandArea& cached, const IslandArea& fresh) {
  return cached.left == fresh.left && cached.width == fresh.width && cached.top == fresh.top &&
         !std::isnan(fresh.left) && !std::isnan(fresh.right) && !std::isnan(fresh.bottom);
}

double drop_range(const IslandArea& area) {
  double d = std::max(area.bottom - area.top - kDropMargin, 0.0);
  // std::max hands back its first argument when that is NaN, so this check is what turns it into
  // 0.
  return std::isnan(d) ? 0.0 : d;
}

// Fractions run over the range the side margins leave: from 100 to 900, an `at` of 0.25 gives 300.
// A missing or non-finite `at` means the centre, and such a `down` means the top.
std::pair<double, double> island_origin(const IslandArea& area, std::optional<double> at, std::optional<double> down) {
  auto [lo, hi] = collapsed(area.left + kSideMargin, area.right - kSideMargin);
  double x = at && std::isfinite(*at) ? lo + (hi - lo) * clamp01(*at) : limit(area.left + area.width / 2, lo, hi);
  double y = down && std::isfinite(*down) ? drop_range(area) * clamp01(*down) : 0.0;
  return {x, y};
}

IslandBox island_box(const IslandArea& area, const Spot& spot, double scale) {
  IslandBox b;
  b.look = spot.look;
  b.left = area.left;
  b.right = area.right;
  b.top = area.top;
  b.bottom = area.bottom;
  b.scale = scale;
  b.nw = 0;
  b.nh = 30;
  if (spot.look == Look::notch) {
    b.cx = area.left + area.width / 2;
    b.iy = area.top;
    b.off = 0;
    return b;
  }
  auto [x, y] = island_origin(area, spot.at, spot.down);
  b.cx = limit(x, area.left + kSideMargin, area.right - kSideMargin);
  b.iy = area.top + limit(y, 0, drop_range(area));
  b.off = 6;
  return b;
}

// With nw 0 and nh 30 the window is 736 wide (700 + 12 + 24) and 482 high for a notch, 488 for a
// pill. The size does not depend on the panel, and only a pill's window is kept inside the area.
Rect window_rect(const IslandBox& b) {
  const double iw = std::max(b.nw + 72, kInner) + kSideBand;
  const double ow = iw + 2 * kSideBand;
  const double wh = b.nh + kPanelBand + b.off + kSideBand;
  double x = b.cx - iw / 2 - kSideBand;
  double y = b.iy;
  if (b.look == Look::pill) {
    if (b.right - b.left >= ow) {
      x = clamp_between(x, b.left, b.right - ow, b.left);
    } else {
      x = midpoint(b.left, b.right) - ow / 2;
    }
    if (b.bottom - b.top >= wh) {
      y = clamp_between(y + wh, b.top + wh, b.bottom, b.bottom) - wh;
    } else {
      y = b.top;
    }
  }
  return {x, y, ow, wh};
}

std::optional<PanelKind> panel_kind(std::uint8_t kind) {
  switch (kind) {
    case 0: return PanelKind{400, 320};
    case 1: return PanelKind{520, 440};
    case 2: return PanelKind{700, 440};
    default: return std::nullopt;
  }
}

// A body that is zero, negative or NaN means the full cap: kind 0 gives 320 for 0 and for 500, but
// 200 for 200.
double panel_height(double body, std::uint8_t kind) {
  auto k = panel_kind(kind);
  double cap = k ? k->cap : 0;
  return body > 0 ? std::min(body, cap) : cap;
}

Rect panel_rect(const IslandBox& b, double h, std::uint8_t kind) {
  const double cw = b.nw + 72;
  double pw = cw, ph = 0;
  if (auto k = panel_kind(kind)) {
    pw = std::max(cw, k->width);
    ph = h > 0 ? std::min(h, k->cap) : k->cap;
  }
  const double w = pw + kSideBand;
  const double height = b.nh + ph;
  double left = b.cx - w / 2;
  double top = b.iy + b.off;
  if (b.look == Look::pill) {
    const Rect win = window_rect(b);
    // Near an edge the panel slides inwards: in an area from 0 to 1000 with cx 980, the window
    // starts at 264 and a 412 wide panel moves from 774 to 576.
    left = clamp_between(left, win.x + kSideBand, win.x + win.w - kSideBand - w, win.x + kSideBand);
    // The bottom edge is what gets clamped, so a tall panel pushes the tab up with it. At a height
    // of 440 both bounds meet and only one position is left.
    const double bottom =
        clamp_between(top + height, win.y + b.off + b.nh + ph, win.y + win.h - kSideBand, win.y + win.h - kSideBand);
    top = bottom - height;
  }
  return {left, top, w, height};
}

Rect island_rect(const IslandBox& b, double h, std::uint8_t kind) {
  const Rect win = window_rect(b);
  const Rect p = panel_rect(b, h, kind);
  const double ph = p.h - b.nh;
  return {p.x - kSideBand - win.x, p.y - b.off - win.y, p.w + 2 * kSideBand, b.off + b.nh + ph + kSideBand};
}

// Edges are rounded, not sizes, so rectangles that share an edge still share it in physical
// pixels.
platform::PixelRect physical(const Rect& r, double scale) {
  return {px(r.x, scale), px(r.y, scale), px(r.x + r.w, scale), px(r.y + r.h, scale)};
}

std::vector<Painted> painted_shapes(const IslandBox& b, double h, std::uint8_t kind) {
  const Rect win = window_rect(b);
  const Rect tab = panel_rect(b, 0, kNoPanel);
  const Rect p = panel_rect(b, h, kind);
  // The tab keeps its own width and x but takes y from the panel's rectangle, which may have been
  // pushed up.
  std::vector<Painted> out{{{tab.x - win.x, p.y - win.y, tab.w, b.nh}, b.nh / 2}};
  const double card = p.h - b.nh - kTabGap;
  if (panel_kind(kind) && card > 0) out.push_back({{p.x - win.x, p.y - win.y + b.nh + kTabGap, p.w, card}, kCardRadius});
  return out;
}

std::vector<platform::RoundedRect> physical(const std::vector<Painted>& shapes, double scale) {
  std::vector<platform::RoundedRect> out;
  for (const Painted& s : shapes) out.push_back({physical(s.rect, scale), px(s.radius, scale)});
  return out;
}

Placement placement_of(const IslandBox& b, Anchor anchor) {
  // The pill's position is relative to the window, so it shifts when the window is held at an
  // edge; otherwise x is 368 for nw 0.
  const Rect win = window_rect(b);
  return {anchor, b.look, b.nw, b.nh, b.cx - win.x, b.iy - win.y};
}

std::string placement_json(const Placement& p) {
  std::string out = R"({"anchor":)";
  out += p.anchor == Anchor::top ? R"("top")" : R"("notch")";
  out += R"(,"look":)";
  out += p.look == Look::pill ? R"("pill")" : R"("notch")";
  out += R"(,"notch":{"width":)";
  json::write_double(out, p.notch_width);
  out += R"(,"height":)";
  json::write_double(out, p.notch_height);
  out += R"(},"pill":{"x":)";
  json::write_double(out, p.pill_x);
  out += R"(,"y":)";
  json::write_double(out, p.pill_y);
  out += "}}";
  return out;
}

}  // namespace vl::mascot
