#include <chrono>
#include <cmath>

#include "vl/json/writer.hpp"
#include "vl/mascot/island.hpp"

namespace vl::mascot {

using shell::App;
using shell::Result;

namespace {

using std::chrono::milliseconds;

constexpr const char* kPlacementEvent = "mascot://placement";
constexpr const char* kLeaveEvent = "mascot://leave";
// Long enough for the page's leave to play before the window goes.
constexpr milliseconds kTuckDelay{360};

Island& island(App& app) { return app.state<Island>(); }

void tuck_hide(App& app, std::uint64_t generation) {
  if (island(app).shows.load() != generation) return;
  auto window = mascot_window(app);
  if (!window) return;
  (void)show_mascot_window(app, **window, false);
}

std::string pair_json(const char* a, double x, const char* b, double y) {
  std::string out = "{\"";
  out += a;
  out += "\":";
  json::write_double(out, x);
  out += ",\"";
  out += b;
  out += "\":";
  json::write_double(out, y);
  out += '}';
  return out;
}

// The fractions of the ranges a drop and a centre stand for.
std::pair<double, double> fractions(const IslandArea& area, double x, double drop) {
  const double lo = area.left + kSideMargin, hi = area.right - kSideMargin;
  const double cx = limit(x, lo, hi);
  const double at = hi - lo > 0 ? (cx - lo) / (hi - lo) : 0.5;
  const double d = drop_range(area);
  const double down = d > 0 ? drop / d : 0.5;
  return {at, down};
}

}  // namespace

Result<void> show_mascot_window(App& app, shell::Window& window, bool show) {
  auto handle = window.native_handle();
  if (!handle) return std::unexpected(handle.error());
  if (auto done = island(app).ops().show(handle->value, show)) {
    if (!*done) return std::unexpected(std::string(kNoMascotWindow));
    return {};
  }
  // Where the toolkit shows its own windows: the island's is built unfocusable and not focused on
  // map, so showing it never takes the focus from the program the student is using.
  return show ? window.show() : window.hide();
}

namespace {

// A toolkit keeps its own idea of a window's rectangle and applies it when it maps the window, and
// a window manager places a window it maps by its own rules unless told where it was put: before the
// first show both are handed the rectangle the island was placed at. That rectangle is the one the
// placement asked for, not one read back from the server: a window manager applies the move of a
// window it does not manage yet only when it gets to it, and until then the server still has the
// toolkit's first rectangle.
void hand_over_rect(App& app, shell::Window& window) {
  auto handle = window.native_handle();
  if (!handle) return;
  const auto& placed_at = island(app).placed_at;
  auto rect = placed_at.find(handle->value);
  if (rect == placed_at.end()) return;
  auto scale = window.scale_factor();
  if (!scale || !(*scale > 0)) return;
  const platform::PixelRect r = rect->second;
  // The island has no frame: its size is its content's.
  (void)window.set_size({static_cast<double>(std::int64_t{r.right} - r.left) / *scale,
                         static_cast<double>(std::int64_t{r.bottom} - r.top) / *scale});
  (void)window.set_outer_position({r.left, r.top});
}

}  // namespace

Result<void> mascot_show(App& app, Anchor anchor, const Spot& spot) {
  Island& is = island(app);
  ++is.shows;
  ++is.folds;
  {
    auto panel = is.panel.lock();
    if (!panel) return std::unexpected(panel.error());
    (*panel)->asked.kind = (*panel)->shown.kind = (*panel)->next.kind = kNoPanel;
  }
  {
    auto placed = is.placed.lock();
    if (!placed) return std::unexpected(placed.error());
    Placed& p = **placed;
    p.spot = spot;
    p.origin.reset();
    p.area.reset();
    p.last.reset();
    p.panel_kind = kNoPanel;
    p.anchor = anchor;
  }
  auto placement = place_island(app, 0, kNoPanel);
  if (!placement) return std::unexpected(placement.error());
  {
    auto placed = is.placed.lock();
    if (!placed) return std::unexpected(placed.error());
    (*placed)->last = *placement;
  }
  if (auto sent = app.emit_to(kMascotLabel, kPlacementEvent, placement_json(*placement)); !sent) {
    // The island must not count as up while its window stays hidden.
    if (auto placed = is.placed.lock()) (*placed)->last.reset();
    return std::unexpected(sent.error());
  }
  auto window = mascot_window(app);
  if (!window) return std::unexpected(window.error());
  if (auto visible = (*window)->is_visible(); visible && !*visible) hand_over_rect(app, **window);
  return show_mascot_window(app, **window, true);
}

Result<void> mascot_hide(App& app) {
  Island& is = island(app);
  const std::uint64_t g = ++is.shows;
  {
    auto placed = is.placed.lock();
    if (!placed) return std::unexpected(placed.error());
    (*placed)->last.reset();
    (*placed)->origin.reset();
  }
  // A settle still pending would otherwise re-place the hidden island and re-arm the watch.
  ++is.folds;
  if (auto panel = is.panel.lock()) {
    (*panel)->asked.kind = (*panel)->shown.kind = (*panel)->next.kind = kNoPanel;
  }
  arm_outside_hook(app, std::nullopt, 1);
  if (auto left = emit_to_mascot(app, kLeaveEvent); !left) return left;
  return is.delays().after("vl-mascot-tuck", kTuckDelay, [app, g]() mutable { tuck_hide(app, g); });
}

Result<std::string> mascot_slide(App& app, double dx, double dy) {
  Island& is = island(app);
  IslandBox box;
  double h = 0;
  std::uint8_t k = kNoPanel;
  double x = 0, y = 0;
  {
    auto placed = is.placed.lock();
    if (!placed) return std::unexpected(placed.error());
    Placed& p = **placed;
    if (!std::isfinite(dx) || !std::isfinite(dy) || p.spot.look != Look::pill || !p.last || !p.area) {
      return std::string("null");
    }
    const IslandArea& area = *p.area;
    if (!p.origin) p.origin = island_origin(area, p.spot.at, p.spot.down);
    const auto [x0, y0] = *p.origin;
    const double lo = area.left + kSideMargin, hi = area.right - kSideMargin;
    const double cx = limit(x0 + dx, lo, hi);
    const double drop = std::min(std::max(y0 + dy, 0.0), drop_range(area));
    const auto [at, down] = fractions(area, cx, drop);
    p.spot.at = at;
    p.spot.down = down;
    box = island_box(area, Spot{Look::pill, std::nullopt, std::nullopt}, p.area_scale);
    box.cx = cx;
    box.iy = area.top + drop;
    const Rect win = window_rect(box);
    x = cx - win.x;
    y = box.iy - win.y;
    p.last->pill_x = x;
    p.last->pill_y = y;
    h = p.panel_height;
    k = p.panel_kind;
  }
  if (auto applied = apply_island(app, box, h, k, false); !applied) return std::unexpected(applied.error());
  return pair_json("x", x, "y", y);
}

Result<std::string> mascot_slide_end(App& app) {
  Island& is = island(app);
  std::optional<std::pair<double, double>> answer;
  {
    auto placed = is.placed.lock();
    if (!placed) return std::unexpected(placed.error());
    Placed& p = **placed;
    p.origin.reset();
    if (p.area) {
      auto [x, y] = island_origin(*p.area, p.spot.at, p.spot.down);
      answer = fractions(*p.area, x, limit(y, 0, drop_range(*p.area)));
    }
  }
  Placed copy;
  {
    auto placed = is.placed.lock();
    if (!placed) return std::unexpected(placed.error());
    copy = **placed;
  }
  // The hover is checked only while the island is up.
  if (copy.area && copy.last) {
    auto window = mascot_window(app);
    if (!window) return std::unexpected(window.error());
    const IslandBox box = island_box(*copy.area, copy.spot, copy.area_scale);
    if (auto hover = check_hover(app, **window, island_rect(box, copy.panel_height, copy.panel_kind), copy.area_scale);
        !hover) {
      return std::unexpected(hover.error());
    }
  }
  if (!answer) return std::unexpected(std::string(kNeverUp));
  return pair_json("at", answer->first, "down", answer->second);
}

}  // namespace vl::mascot
