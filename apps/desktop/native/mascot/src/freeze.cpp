#include "vl/mascot/freeze.hpp"

#include "vl/mascot/island.hpp"

namespace vl::mascot {

using shell::App;
using shell::Result;

namespace {

constexpr const char* kViewEvent = "freeze://view";

bool holds(const shell::Monitor& m, shell::PhysicalPosition p) {
  const std::int64_t x = p.x, y = p.y;
  return x >= m.position.x && y >= m.position.y && x < std::int64_t{m.position.x} + m.size.width &&
         y < std::int64_t{m.position.y} + m.size.height;
}

// Places, shows and focuses the freeze window built for a show, unless a hide is the latest call.
// The window is the newest one: a show, a hide and another show may all be asked before the main
// thread gets to the first one's placing, and then it places the window the second show built.
Result<void> bring_up(const App& app) {
  shell::Window* w = app.window(kFreezeLabel);
  if (!w) return {};
  if (!app.state<Island>().freeze_wish.load()) return w->destroy();
  auto cursor = app.cursor_position();
  if (!cursor) return std::unexpected(cursor.error());
  auto all = app.available_monitors();
  if (!all) return std::unexpected(all.error());
  auto primary = app.primary_monitor();
  if (!primary) return std::unexpected(primary.error());
  auto m = monitor_under(*all, *primary, *cursor);
  if (!m) return std::unexpected(std::string(kNoMonitor));
  if (auto r = w->set_outer_position(m->position); !r) return r;
  if (auto r = w->set_outer_size(m->size); !r) return r;
  if (auto r = w->show(); !r) return r;
  if (auto r = w->set_focus(); !r) return r;
  // The island stays above the freeze window.
  if (shell::Window* island = app.window(kMascotLabel)) {
    auto visible = island->is_visible();
    auto handle = island->native_handle();
    if (visible && *visible && handle) (void)app.state<Island>().ops().raise_topmost(handle->value);
  }
  return {};
}

}  // namespace

shell::WindowSpec build_overlay_window(std::string label, std::string page) {
  shell::WindowSpec spec;
  spec.label = std::move(label);
  spec.page = std::move(page);
  return spec;
}

shell::WindowSpec freeze_window_spec(const std::string& view_json) {
  shell::WindowSpec spec = build_overlay_window(kFreezeLabel, "freeze.html");
  spec.title = "Velmora";
  spec.visible = false;
  spec.focused = false;
  spec.decorations = false;
  spec.shadow = false;
  spec.resizable = false;
  spec.minimizable = false;
  spec.maximizable = false;
  spec.transparent = true;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.content_protected = true;
  spec.effects = {"fullScreenUI", "blur"};
  spec.init_scripts = {"window.__VL_FREEZE__ = " + view_json + ";"};
  // The island's page process is running from the start: the view a student waits for needs none
  // of its own started (on a busy machine that took 3 s before the page began to load).
  spec.joins_process_of = kMascotLabel;
  return spec;
}

std::optional<shell::Monitor> monitor_under(const std::vector<shell::Monitor>& monitors,
                                           const std::optional<shell::Monitor>& primary, shell::PhysicalPosition at) {
  for (const auto& m : monitors) {
    if (holds(m, at)) return m;
  }
  return primary;
}

void freeze_show(const App& app, std::string view_json, std::move_only_function<void(Result<void>)> done) {
  auto shared_done = std::make_shared<std::move_only_function<void(Result<void>)>>(std::move(done));
  app.state<Island>().freeze_wish = true;
  bool posted = app.run_on_main([app, view = std::move(view_json), shared_done]() mutable {
    // On the main thread, after every destroy posted before this call: the window seen here stays.
    if (app.window(kFreezeLabel)) {
      auto sent = app.emit_to(kFreezeLabel, kViewEvent, view);
      if (sent) {
        if (shell::Window* w = app.window(kFreezeLabel)) (void)w->set_focus();
      }
      return (*shared_done)(sent);
    }
    auto built = app.create_window(freeze_window_spec(view));
    if (!built) return (*shared_done)(std::unexpected(built.error()));
    (*shared_done)({});
    (void)app.run_on_main([app]() mutable {
      if (auto up = bring_up(app); !up) {
        // Nothing is left half shown; the page hears no answer for a failure after its call ended.
        if (shell::Window* w = app.window(kFreezeLabel)) (void)w->destroy();
      }
    });
  });
  if (!posted) (*shared_done)(std::unexpected(std::string(App::kLoopGone)));
}

Result<void> freeze_hide(const App& app) {
  app.state<Island>().freeze_wish = false;
  if (!app.run_on_main([app] {
        if (shell::Window* w = app.window(kFreezeLabel)) (void)w->destroy();
      })) {
    return std::unexpected(std::string(App::kLoopGone));
  }
  return {};
}

}  // namespace vl::mascot
