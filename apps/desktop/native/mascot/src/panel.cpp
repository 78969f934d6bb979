/*
 * Opens, fits and closes the island's panel by updating the sizes in PanelSlots and placing the
 * island again. Growth takes effect at once. With the top anchor, a shrink or a close keeps the
 * larger region for a while so the page can finish its animation, and a delayed settle then
 * applies the final size. Commands raise the fold count, and a settle that finds a different count
 * does nothing, so an older one cannot undo a newer command.
 */
#include <algorithm>
#include <chrono>

#include "vl/mascot/island.hpp"

namespace vl::mascot {

using shell::App;
using shell::Result;

namespace {

using std::chrono::milliseconds;

// Room for the page's shrinking and closing animations before the region follows.
constexpr milliseconds kFitSettle{580};
constexpr milliseconds kCloseSettle{300};
constexpr const char* kSettleThread = "vl-mascot-settle";

Island& island(App& app) { return app.state<Island>(); }

// While the island is down nothing is placed: its window is hidden and no watch may run for it.
bool island_up(App& app) {
  auto placed = island(app).placed.lock();
  return placed && (*placed)->last.has_value();
}

// While the island is down this succeeds without placing, and the sizes its callers stored stay.
Result<void> place(App& app, double h, std::uint8_t k) {
  if (!island_up(app)) return {};
  auto placed = place_island(app, h, k);
  if (!placed) return std::unexpected(placed.error());
  return {};
}

void settle_fit(App& app, std::uint64_t g, PanelSize size) {
  Island& is = island(app);
  if (is.folds.load() != g) return;
  {
    auto panel = is.panel.lock();
    if (!panel) return;
    (*panel)->shown = (*panel)->next = size;
  }
  (void)place(app, size.height, size.kind);
}

void settle_closed(App& app, std::uint64_t g) {
  Island& is = island(app);
  if (is.folds.load() != g) return;
  double h = 0;
  {
    auto panel = is.panel.lock();
    if (!panel) return;
    (*panel)->asked.kind = (*panel)->shown.kind = (*panel)->next.kind = kNoPanel;
    h = (*panel)->shown.height;
  }
  (void)place(app, h, kNoPanel);
}

// Height and kind are taken separately, so {320, 0} and {200, 2} give {320, 2}; among the panel
// kinds a higher number is wider.
PanelSize larger(PanelSize a, PanelSize b) { return {std::max(a.height, b.height), std::max(a.kind, b.kind)}; }

}  // namespace

Result<void> panel_open(App& app, std::uint8_t kind) {
  Island& is = island(app);
  const double cap = panel_height(0, kind);
  // Raised before anything can fail, so a pending settle cannot shrink or close the panel being
  // opened.
  ++is.folds;
  auto anchor = read_anchor(app);
  if (!anchor) return std::unexpected(anchor.error());
  PanelSize shown;
  {
    auto panel = is.panel.lock();
    if (!panel) return std::unexpected(panel.error());
    PanelSlots& p = **panel;
    p.asked = {cap, kind};
    if (*anchor == Anchor::top && p.shown.kind != kNoPanel) {
      p.shown = larger(p.shown, {cap, kind});
    } else {
      p.shown = {cap, kind};
    }
    shown = p.shown;
  }
  return place(app, shown.height, shown.kind);
}

Result<void> panel_fit(App& app, double body, std::uint8_t kind) {
  Island& is = island(app);
  auto anchor = read_anchor(app);
  if (!anchor) return std::unexpected(anchor.error());
  const PanelSize fitted{panel_height(body, kind), kind};
  PanelSize v;
  {
    auto panel = is.panel.lock();
    if (!panel) return std::unexpected(panel.error());
    PanelSlots& p = **panel;
    // A fit arriving after a close is dropped before folds rises, so the close's own settle still
    // runs.
    if (p.asked.kind == kNoPanel) return {};
    p.asked = fitted;
    v = *anchor == Anchor::top && p.next.kind != kNoPanel ? larger(p.next, fitted) : fitted;
    p.next = p.shown = v;
  }
  const std::uint64_t g = ++is.folds;
  if (auto placed = place(app, v.height, v.kind); !placed) return placed;
  // Equal sizes leave nothing to shrink. With the top anchor, next at {320, 0} and a fit of 200,
  // the region stays at 320 until the settle.
  if (v == fitted) return {};
  return is.delays().after(kSettleThread, kFitSettle, [app, g, fitted]() mutable { settle_fit(app, g, fitted); });
}

Result<void> panel_close(App& app) {
  Island& is = island(app);
  auto anchor = read_anchor(app);
  if (!anchor) return std::unexpected(anchor.error());
  const std::uint64_t g = ++is.folds;
  {
    auto panel = is.panel.lock();
    if (!panel) return std::unexpected(panel.error());
    (*panel)->asked.kind = kNoPanel;
  }
  // The notch anchor gives up the panel's region at once, with no settle.
  if (*anchor == Anchor::notch) {
    {
      auto panel = is.panel.lock();
      if (!panel) return std::unexpected(panel.error());
      (*panel)->shown.kind = (*panel)->next.kind = kNoPanel;
    }
    return place(app, 0, kNoPanel);
  }
  // Painting ends now, while shown keeps the region's size until settle_closed.
  repaint_island(app);
  return is.delays().after(kSettleThread, kCloseSettle, [app, g]() mutable { settle_closed(app, g); });
}

}  // namespace vl::mascot
