// The fake window system keeps the contract the real ones keep, as far as it models them: it has
// no stacking and no focus (it never restacks nor activates anything), so the cases' checks of
// those are the real systems' alone; the refusal of a watch is made here with fail("install").

#include "vl/platform/fake/fake_window_ops.hpp"

#include <algorithm>

#include "window_ops_contract.hpp"

namespace vl::platform {
namespace {

struct FakeRig {
  FakeWindowOps ops;
  std::vector<WindowId> made;  // in the order made, the later over the earlier
  WindowId next = 100;
};

bool inside(PixelRect r, PixelPoint p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

WindowOpsRig fake_rig() {
  auto sys = std::make_shared<FakeRig>();
  FakeRig* s = sys.get();
  s->ops.show_windows(true);
  WindowOpsRig rig;
  rig.running = sys;
  rig.ops = &s->ops;
  rig.make_window = [s](PixelRect outer, bool) {
    const WindowId id = s->next++;
    FakeWindowOps::Window window;
    window.outer = outer;
    window.shown = true;
    s->ops.add_window(id, window);
    s->made.push_back(id);
    return id;
  };
  rig.destroy_window = [s](WindowId id) {
    s->ops.remove_window(id);
    std::erase(s->made, id);
  };
  rig.shows_windows = true;
  rig.hide_window = [s](WindowId id) {
    auto w = s->ops.window(id);
    w->shown = false;
    s->ops.add_window(id, *w);
  };
  rig.visible = [s](WindowId id) { return s->ops.window(id)->shown; };
  // A press lands in the uppermost shown window whose region (in window coordinates) holds it.
  rig.window_at = [s](PixelPoint at) -> std::optional<WindowId> {
    for (auto it = s->made.rbegin(); it != s->made.rend(); ++it) {
      auto w = s->ops.window(*it);
      if (!w || !w->shown || !inside(w->outer, at)) continue;
      if (w->region && !inside(*w->region, {at.x - w->outer.left, at.y - w->outer.top})) continue;
      return *it;
    }
    return std::nullopt;
  };
  rig.move_pointer = [s](PixelPoint at) { s->ops.move_pointer(at); };
  rig.click = [s](Button button, PixelPoint at) { s->ops.press(button, at); };
  rig.refuse_watch = [s] { s->ops.fail("install"); };
  return rig;
}

INSTANTIATE_TEST_SUITE_P(Fake, WindowOpsContract, ::testing::Values(WindowOpsBackend{"Fake", fake_rig}),
                         window_ops_backend_name);

}  // namespace
}  // namespace vl::platform
