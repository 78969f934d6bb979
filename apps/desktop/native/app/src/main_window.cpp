#include "vl/app/main_window.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "vl/mascot/island.hpp"
#include "vl/recorder/capture_state.hpp"
#include "vl/recorder/status.hpp"
#include "vl/support/rounding.hpp"

namespace vl::app {

using shell::App;
using shell::LogicalPosition;
using shell::LogicalSize;
using shell::Monitor;
using shell::PhysicalSize;
using shell::Result;
using shell::Window;

namespace {

constexpr LogicalSize kFullMin{820, 560};
constexpr LogicalSize kFullSize{1100, 720};
constexpr LogicalSize kSmallMin{320, 400};

Result<Window*> main_window(App& app) {
  Window* w = app.window("main");
  if (!w) return std::unexpected(std::string(kNoMainWindow));
  return w;
}

std::uint32_t px(double logical, double scale) { return round_to<std::uint32_t>(logical * scale); }

// The work area in logical units of the monitor the window is on, else of the primary one.
struct Area {
  double left, top, width, height, scale;
};

Result<Area> work_area(App& app, Window& w) {
  auto current = w.current_monitor();
  if (!current) return std::unexpected(current.error());
  std::optional<Monitor> m = *current;
  if (!m) {
    auto primary = app.primary_monitor();
    if (!primary) return std::unexpected(primary.error());
    m = *primary;
  }
  if (!m) return std::unexpected(std::string(kNoScreen));
  double s = m->scale > 0 ? m->scale : 1.0;
  return Area{m->work_position.x / s, m->work_position.y / s, m->work_size.width / s, m->work_size.height / s, s};
}

// "side" and "mini" are sized and placed by the outer frame, so that the whole window, frame
// included, stays on the work area; the frame is what the window system draws around the webview.
Result<void> small_layout(App& app, Window& w, MainLayout layout) {
  auto area = work_area(app, w);
  if (!area) return std::unexpected(area.error());
  const auto [L, T, W, H, s] = *area;
  if (auto full = w.is_fullscreen(); !full) {
    return std::unexpected(full.error());
  } else if (*full) {
    if (auto r = w.set_fullscreen(false); !r) return r;
  }
  if (auto max = w.is_maximized(); !max) {
    return std::unexpected(max.error());
  } else if (*max) {
    if (auto r = w.unmaximize(); !r) return r;
  }
  auto outer = w.outer_size();
  if (!outer) return std::unexpected(outer.error());
  auto inner = w.inner_size();
  if (!inner) return std::unexpected(inner.error());
  const double fw = (static_cast<double>(outer->width) - inner->width) / s;
  const double fh = (static_cast<double>(outer->height) - inner->height) / s;

  double width = 0, height = 0, x = 0, y = 0;
  if (layout == MainLayout::side) {
    width = std::min(W, 388.0);
    height = H;
    x = L + W - width;
    y = T;
  } else {
    width = std::max(0.0, std::min(W - 32, 360.0));
    height = std::max(0.0, std::min(H - 32, 520.0));
    x = L + W - width - 16;
    y = T + H - height - 16;
  }
  // The minimum never makes the window larger than the layout's size, which a work area smaller than
  // the minimum would otherwise push past the edge of the screen.
  LogicalSize min{std::max(0.0, std::min(kSmallMin.width, width - fw)), std::max(0.0, std::min(kSmallMin.height, height - fh))};
  if (auto r = w.set_min_size(min); !r) return r;
  if (auto r = w.set_outer_size(PhysicalSize{px(width, s), px(height, s)}); !r) return r;
  if (auto r = w.set_position(LogicalPosition{x, y}); !r) return r;
  return w.set_always_on_top(layout == MainLayout::mini);
}

Result<void> full_layout(App&, Window& w, LayoutMemory& memory) {
  const bool saved = memory.saved;
  memory.saved = false;
  if (auto r = w.set_always_on_top(false); !r) return r;
  if (auto r = w.set_min_size(kFullMin); !r) return r;
  if (saved) {
    if (auto r = w.set_outer_size(memory.size); !r) return r;
    return w.set_outer_position(memory.position);
  }
  if (auto r = w.set_size(kFullSize); !r) return r;
  return w.center();
}

}  // namespace

Result<void> show_main(App& app) {
  auto w = main_window(app);
  if (!w) return std::unexpected(w.error());
  auto minimized = (*w)->is_minimized();
  if (!minimized) return std::unexpected(minimized.error());
  if (*minimized) {
    if (auto r = (*w)->unminimize(); !r) return r;
  }
  if (auto r = (*w)->show(); !r) return r;
  return (*w)->set_focus();
}

Result<void> hide_main(App& app) {
  auto w = main_window(app);
  if (!w) return std::unexpected(w.error());
  return (*w)->hide();
}

void fly_to_notch(App& app, shell::Responder r) {
  auto responder = std::make_shared<shell::Responder>(std::move(r));
  bool posted = app.run_on_main([app, responder]() mutable {
    auto hidden = hide_main(app);
    hidden ? responder->ok_null() : responder->fail(hidden.error());
  });
  if (!posted) responder->fail(App::kLoopGone);
}

Result<void> main_layout(App& app, MainLayout layout) {
  auto w = main_window(app);
  if (!w) return std::unexpected(w.error());
  app.manage<MainWindowState>();
  auto memory = app.state<MainWindowState>().memory.lock();
  if (!memory) return std::unexpected(std::string(kLayoutPoisoned));
  LayoutMemory& m = **memory;
  if (layout == m.current) return {};
  if (m.current == MainLayout::full) {
    auto pos = (*w)->outer_position();
    if (!pos) return std::unexpected(pos.error());
    auto size = (*w)->outer_size();
    if (!size) return std::unexpected(size.error());
    m.position = *pos;
    m.size = *size;
    m.saved = true;
  }
  auto done = layout == MainLayout::full ? full_layout(app, **w, m) : small_layout(app, **w, layout);
  if (!done) return done;
  m.current = layout;
  return {};
}

Result<void> main_full_bleed(App& app, bool) {
  auto w = main_window(app);
  if (!w) return std::unexpected(w.error());
  return {};
}

namespace {

// A page loaded again after its web process ended starts as at the program's start. It asks for
// its settings, its sign-in and the island's placement itself; what the native side holds besides
// is handed to it here: where a running recording stands (the pages hear of it only as it changes),
// and, for the island, its window folded back to the strip, as the page starts with its panel closed.
void page_reloaded(App& app, const std::string& label) {
  if (auto* state = app.try_state<recorder::RecorderState>()) {
    if (auto status = recorder::current_status(*state)) {
      (void)app.emit_to(label, recorder::kCaptureStateEvent, recorder::write_capture_status(*status));
    }
  }
  if (label == mascot::kMascotLabel && app.try_state<mascot::Island>()) (void)mascot::panel_close(app);
}

}  // namespace

void on_window_event(App& app, const std::string& label, shell::WindowEvent& event) {
  if (event.kind == shell::WindowEvent::Kind::Reloaded) return page_reloaded(app, label);
  if (label != "main" || event.kind != shell::WindowEvent::Kind::CloseRequested) return;
  event.prevent_close();
  app.manage<ExitChecks>();
  const ExitChecks& checks = app.state<ExitChecks>();
  // One check after the other: the placement lock and the capture lock are never held together.
  Result<bool> island_up = checks.island_up ? checks.island_up(app) : Result<bool>(false);
  bool may_exit = island_up && !*island_up;
  if (may_exit) {
    Result<bool> idle = checks.capture_idle ? checks.capture_idle(app) : Result<bool>(true);
    may_exit = idle && *idle;
  }
  if (may_exit) {
    app.exit(0);
    return;
  }
  (void)hide_main(app);
}

}  // namespace vl::app
