/*
 * Puts the island's window where the geometry says and keeps its region, painted shapes, outside
 * hook and hover in step with it. place_island turns the stored spot and the monitor's work area
 * into a box and hands it to apply_island, which makes the window calls; a slide calls
 * apply_island directly, with full false. What was last set is cached by window id, so unchanged
 * regions and shapes cost no call. The placed and panel states are locked just long enough to copy
 * values in or out, never across a window call.
 */
#include <algorithm>
#include <climits>
#include <cmath>

#include "vl/mascot/island.hpp"

namespace vl::mascot {

using shell::App;
using shell::Result;

namespace {

Island& island(App& app) { return app.state<Island>(); }

// Saturates instead of wrapping, so an edge pushed past the 32-bit range stops at its end and does
// not flip sign.
std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// `to`'s corner with a size the window keeps.
platform::PixelRect moved_keeping(platform::PixelRect to, std::int64_t width, std::int64_t height) {
  // The 64-bit width makes each sum 64-bit before it is narrowed: left 592 with width 736 gives
  // right 1328.
  return {to.left, to.top, clamp32(to.left + width), clamp32(to.top + height)};
}

// What the page paints is the panel it asked for, which the region may still outgrow for a while.
// Failures are dropped: the window then shows its whole region, as it would without this.
void paint(Island& is, platform::WindowId id, const IslandBox& box) {
  PanelSize asked;
  {
    auto panel = is.panel.lock();
    if (!panel) return;
    asked = (*panel)->asked;
  }
  auto shapes = physical(painted_shapes(box, asked.height, asked.kind), box.scale);
  auto known = is.painted.find(id);
  if (known != is.painted.end() && known->second == shapes) return;
  // The cache is written only after the call succeeded, so refused shapes are tried again at the
  // next paint.
  if (is.ops().set_painted(id, shapes)) is.painted[id] = std::move(shapes);
}

}  // namespace

// Rebuilds the box from the stored area, spot and scale, so the shapes can follow a changed panel
// without the window being moved. It gives up silently when there is nothing to paint on.
void repaint_island(App& app) {
  Island& is = island(app);
  std::optional<IslandBox> box;
  {
    auto placed = is.placed.lock();
    // A hide clears last but leaves area, so last is what tells whether the island is up.
    if (!placed || !(*placed)->last || !(*placed)->area) return;
    box = island_box(*(*placed)->area, (*placed)->spot, (*placed)->area_scale);
  }
  auto window = mascot_window(app);
  if (!window) return;
  auto handle = (*window)->native_handle();
  if (!handle) return;
  paint(is, handle->value, *box);
}

Result<shell::Window*> mascot_window(App& app) {
  shell::Window* w = app.window(kMascotLabel);
  if (!w) return std::unexpected(std::string(kNoMascotWindow));
  return w;
}

Result<void> emit_to_mascot(const App& app, std::string_view event) {
  return app.emit_to(kMascotLabel, event, "null");
}

// Failure and absence stay apart: an error means the lock could not be had, an empty optional
// means the island is not up.
Result<std::optional<Placement>> read_placement(App& app) {
  auto placed = island(app).placed.lock();
  if (!placed) return std::unexpected(placed.error());
  return (*placed)->last;
}

Result<Anchor> read_anchor(App& app) {
  auto placed = island(app).placed.lock();
  if (!placed) return std::unexpected(placed.error());
  return (*placed)->anchor;
}

Result<std::string> mascot_placement(App& app) {
  auto last = read_placement(app);
  if (!last) return std::unexpected(last.error());
  if (!*last) return std::string("null");
  return placement_json(**last);
}

// Works out and applies a full placement for a panel of height h and kind k. It does not store the
// result as last: that is left to the caller, as mascot_show does.
Result<Placement> place_island(App& app, double h, std::uint8_t k) {
  Island& is = island(app);
  Spot spot;
  std::optional<IslandArea> cached;
  Anchor anchor;
  {
    auto placed = is.placed.lock();
    if (!placed) return std::unexpected(placed.error());
    spot = (*placed)->spot;
    cached = (*placed)->area;
    anchor = (*placed)->anchor;
  }
  // Checked before the monitor is asked for, so a missing window is reported as such.
  if (auto w = mascot_window(app); !w) return std::unexpected(w.error());
  auto monitor = app.primary_monitor();
  if (!monitor) return std::unexpected(monitor.error());
  if (!*monitor) return std::unexpected(std::string(kNoMonitor));
  const shell::Monitor& m = **monitor;
  // One scale for the whole placement: the monitor's, for its area and for the window's pixels.
  const double s = m.scale;
  IslandArea fresh = area_from(m.work_position.x, m.work_position.y, m.work_size.width, m.work_size.height, s);
  // A work area that is not a number keeps the last good one.
  const bool fresh_ok = std::isfinite(fresh.left) && std::isfinite(fresh.right) && std::isfinite(fresh.top) &&
                        std::isfinite(fresh.bottom);
  IslandArea area = fresh;
  // A cached bottom of 1040 stays in use when the fresh one is 1000 and the other edges agree, so
  // the island's drop range does not change under it. mascot_show clears the cache first, so a
  // show starts from the fresh area.
  if (cached && (keeps_cached_area(*cached, fresh) || !fresh_ok)) area = *cached;
  if (!cached && !fresh_ok) return std::unexpected(std::string(kNoMonitor));

  const IslandBox box = island_box(area, spot, s);
  // Runs before the state is stored: if it fails, the previous area, scale and panel stay as they
  // were.
  if (auto applied = apply_island(app, box, h, k, true); !applied) return std::unexpected(applied.error());
  {
    auto placed = is.placed.lock();
    if (!placed) return std::unexpected(placed.error());
    (*placed)->area = area;
    (*placed)->area_scale = s;
    (*placed)->panel_height = h;
    (*placed)->panel_kind = k;
  }
  return placement_of(box, anchor);
}

// Returns the rectangle the window is expected to have afterwards, or nothing if the move was
// refused. Without full the window keeps its size and only its corner moves. A null cursor means
// the pointer is not wanted and only the rectangle is read.
std::optional<platform::PixelRect> place_window(platform::WindowOps& ops, platform::WindowId id, const IslandBox& box,
                                                bool full, std::optional<platform::PixelPoint>* cursor) {
  const platform::PixelRect target = physical(window_rect(box), box.scale);
  std::optional<platform::PixelRect> current;
  if (cursor) {
    auto read = ops.outer_rect_and_pointer(id);
    current = read.rect;
    *cursor = read.pointer;
  } else {
    current = ops.outer_rect(id);
  }
  // These defaults hold when the current rectangle cannot be read: the window is then placed
  // regardless, and resized if full.
  bool call = true;
  bool resize = full;
  platform::PixelRect at = target;
  if (current) {
    const bool moved = current->left != target.left || current->top != target.top;
    // Widened before subtracting, since the distance between two 32-bit edges may not fit in 32
    // bits.
    const std::int64_t width = std::int64_t{target.right} - target.left;
    const std::int64_t height = std::int64_t{target.bottom} - target.top;
    const std::int64_t now_width = std::int64_t{current->right} - current->left;
    const std::int64_t now_height = std::int64_t{current->bottom} - current->top;
    resize = full && (now_width != width || now_height != height);
    // A window at left 600 with the target at 592, both 736 by 488, is moved but not resized; one
    // already in place gets no call.
    call = moved || resize;
    if (!full) at = moved_keeping(target, now_width, now_height);
  }
  if (call && !ops.place(id, target, resize ? platform::PlaceMode::move_and_resize : platform::PlaceMode::move)) {
    return std::nullopt;
  }
  return at;
}

// Moves the window first, then sets region, paint and outside hook to match. With full false, as
// in a slide, the resize and the hover check are left out; mascot_slide_end checks the hover once
// the slide is over.
Result<void> apply_island(App& app, const IslandBox& box, double h, std::uint8_t k, bool full) {
  Island& is = island(app);
  auto window = mascot_window(app);
  if (!window) return std::unexpected(window.error());
  auto handle = (*window)->native_handle();
  if (!handle) return std::unexpected(handle.error());
  const platform::WindowId id = handle->value;
  const double s = box.scale;

  // The hover check at the end judges the pointer against the rectangle worked out here, not against
  // the window's, so the pointer is read with the window's rectangle: one exchange with the system
  // instead of two.
  std::optional<platform::PixelPoint> cursor;
  const auto at = place_window(is.ops(), id, box, full, full ? &cursor : nullptr);
  if (!at) return std::unexpected(std::string(kNotPlaced));
  // Kept even when no move was needed, because hand_over_rect reads it before the window is first
  // shown.
  is.placed_at[id] = *at;

  const Rect region = island_rect(box, h, k);
  const platform::PixelRect r = physical(region, s);
  auto cached = is.regions.find(id);
  // The region is relative to the window, so a move that leaves the tab at the same place inside
  // it needs no new region.
  if (cached == is.regions.end() || cached->second != r) {
    auto made = is.ops().make_region(r);
    if (!made) return std::unexpected(std::string(kNoRegion));
    if (!is.ops().set_region(id, *made)) {
      // The region is deleted here only when setting it failed; once set, it is no longer this
      // function's to free.
      is.ops().delete_region(*made);
      return std::unexpected(std::string(kRegionNotSet));
    }
    is.regions[id] = r;
  }

  paint(is, id, box);

  if (k != kNoPanel) {
    arm_outside_hook(app, panel_rect(box, h, k), s);
  } else {
    arm_outside_hook(app, std::nullopt, s);
  }
  if (full) return check_hover(app, **window, region, s, cursor);
  return {};
}

}  // namespace vl::mascot
