// The overlays inside the program as start-up assembles it, on the headless shell: the commands
// through the dispatcher with their argument texts, the setup hook's island window, and the main
// window's close while the island is up.

#include <gtest/gtest.h>

#include "vl/app/assemble.hpp"
#include "vl/assets/web.hpp"
#include "vl/capture/fake/fake_layer.hpp"
#include "vl/mascot/island.hpp"
#include "vl/platform/fake/fake_keep_awake.hpp"
#include "vl/platform/fake/fake_shortcuts.hpp"
#include "vl/platform/fake/fake_window_ops.hpp"
#include "vl/shell/headless.hpp"

namespace vl::mascot {
namespace {

using shell::Answer;

// The caller supplies the window operations because the tests inspect or prepare them; everything
// else is a fake or left empty.
app::Platform fake_platform(std::unique_ptr<platform::FakeWindowOps> windows) {
  return {std::make_unique<capture::fake::FakeDeviceLayer>(), std::make_unique<platform::FakeKeepAwake>(),
          std::make_unique<platform::FakeShortcuts>(), std::move(windows), {}, {}, nullptr, nullptr, nullptr};
}

// Owns a fully assembled program. The backend and window operations are handed over to the build,
// and the raw pointers kept here merely observe them, so they are usable only while the program
// holds those objects.
struct Program {
  std::shared_ptr<shell::Runtime> runtime = std::make_shared<shell::Runtime>(2, 4);
  shell::headless::HeadlessBackend* backend = nullptr;
  platform::FakeWindowOps* ops = nullptr;
  shell::App app;

  Program() {
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return from the function and
    // cannot be used in a constructor.
    auto context = config::context_entry(assets::web());
    EXPECT_TRUE(context) << context.error();
    auto b = std::make_unique<shell::headless::HeadlessBackend>();
    backend = b.get();
    // The work area is 40 shorter than the monitor, 1040 against 1080, and island placements are
    // measured against the former.
    backend->monitor_list = {shell::Monitor{"m", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1}};
    auto windows = std::make_unique<platform::FakeWindowOps>();
    ops = windows.get();
    platform::FakeWindowOps::Window w;
    w.outer = {0, 0, 72, 30};
    // Registered before the build, so that the window operations already know the handle when the
    // commands look the island up by it.
    ops->add_window(std::hash<std::string>{}(kMascotLabel), w);  // the headless shell's handle for "mascot"
    auto built = app::assemble(fake_platform(std::move(windows))).build(std::move(b), app::shell_context(std::move(*context)), runtime);
    EXPECT_TRUE(built) << built.error();
    app = *built;
  }
  // Shuts down while the runtime and the observed objects still exist, since the members are
  // destroyed only after this body.
  ~Program() { app.shutdown(); }
  Answer call(const char* label, const char* name, const char* args) { return backend->call(label, name, std::string(args)); }
};

Answer ok(std::string json) { return {true, std::move(json)}; }
// A failed command answers with its message encoded as a JSON string, quotes and escapes included.
Answer err(const std::string& text) { return {false, shell::json_string(text)}; }

TEST(OverlayCommands, ReachTheirBodiesWithTheirArgumentTexts) {
  Program p;
  auto* island = p.backend->headless_window(kMascotLabel);
  ASSERT_NE(island, nullptr) << "the setup hook builds the island window";
  EXPECT_FALSE(island->visible);
  EXPECT_FALSE(island->spec().focusable);
  EXPECT_EQ(island->address, "vlapp://localhost/mascot.html");

  EXPECT_EQ(p.call("mascot", "mascot_placement", "{}"), ok("null"));
  // Refusals are worded with the argument and the command around the reader's own message, and the
  // island stays down after them.
  EXPECT_EQ(p.call("mascot", "mascot_show", R"({"anchor":"top","spot":5})"),
            err("invalid args `spot` for command `mascot_show`: invalid type: integer `5`, expected struct Spot"));
  EXPECT_EQ(p.call("mascot", "mascot_show", R"({"anchor":"top","spot":{"at":0.5}})"),
            err("invalid args `spot` for command `mascot_show`: missing field `look`"));
  // Takes the enum as an object and the spot as an array, to show that both alternative forms pass
  // through the dispatcher. At 0 the pill's centre is 54 from the left edge.
  EXPECT_EQ(p.call("mascot", "mascot_show", R"({"anchor":{"top":null},"spot":["pill",0]})"), ok("null"));
  EXPECT_TRUE(island->visible);
  EXPECT_EQ(p.call("mascot", "mascot_placement", "{}"),
            ok(R"({"anchor":"top","look":"pill","notch":{"width":0,"height":30},"pill":{"x":54,"y":0}})"));
  // The pill's centre goes from 54 to 64, too near the edge for the window to follow, so the pill
  // moves inside it. The centre's range is 1920 - 108 = 1812, and 10 / 1812 = 0.0055 is the
  // fraction reported next.
  EXPECT_EQ(p.call("mascot", "mascot_slide", R"({"dx":10,"dy":0})"), ok(R"({"x":64,"y":0})"));
  EXPECT_EQ(p.call("mascot", "mascot_slide_end", "{}"), ok(R"({"at":0.005518763796909493,"down":0})"));
  EXPECT_EQ(p.call("mascot", "panel_open", R"({"big":"wide"})"), ok("null"));
  // The wide panel at its cap fills the window, so the region is the full 736 by 488.
  EXPECT_EQ(p.ops->window(std::hash<std::string>{}(kMascotLabel))->region, (platform::PixelRect{0, 0, 736, 488}));
  EXPECT_EQ(p.call("mascot", "panel_fit", R"({"body":100,"big":{"wide":null}})"), ok("null"));
  EXPECT_EQ(p.call("mascot", "panel_fit", R"({"body":100,"big":"tall"})"),
            err("invalid args `big` for command `panel_fit`: data did not match any variant of untagged enum PageSize"));
  EXPECT_EQ(p.call("mascot", "panel_close", "{}"), ok("null"));

  // While the island is up a close of the main window only hides it.
  ASSERT_TRUE(p.app.window("main")->show());
  // False means the close was not carried out: the main window is hidden and the program has no
  // exit code, so the island keeps running.
  EXPECT_FALSE(p.backend->request_close("main"));
  EXPECT_EQ(p.backend->exit_code(), std::nullopt);
  EXPECT_FALSE(p.backend->headless_window("main")->visible);

  EXPECT_EQ(p.call("mascot", "freeze_show", R"({"view":{"card":1}})"), ok("null"));
  // Lets the queued work finish before looking; the same is done after freeze_hide, where the
  // window must be gone rather than just hidden.
  p.backend->run_until_idle();
  auto* freeze = p.backend->headless_window("freeze");
  ASSERT_NE(freeze, nullptr);
  EXPECT_TRUE(freeze->visible);
  EXPECT_EQ(p.call("mascot", "freeze_hide", "{}"), ok("null"));
  p.backend->run_until_idle();
  EXPECT_EQ(p.backend->headless_window("freeze"), nullptr);

  EXPECT_EQ(p.call("mascot", "mascot_hide", "{}"), ok("null"));
  EXPECT_EQ(p.call("mascot", "mascot_placement", "{}"), ok("null"));
}

// A start whose island window cannot be built ends with the window's error, and leaves nothing of
// the program behind (the sanitizer's leak check sees to the second half).
TEST(OverlayStart, FailsWhenTheIslandWindowCannotBeBuilt) {
  auto context = config::context_entry(assets::web());
  ASSERT_TRUE(context) << context.error();
  auto b = std::make_unique<shell::headless::HeadlessBackend>();
  // Set before the build, because the island window is created during it.
  b->fail(kMascotLabel, "create", "no visual for the window");
  // A weak pointer watches the runtime without keeping it alive. The inner block drops the test's
  // own reference and the failed result, so expiry afterwards proves that nothing else still holds
  // it.
  std::weak_ptr<shell::Runtime> runtime_left;
  {
    auto runtime = std::make_shared<shell::Runtime>(2, 4);
    runtime_left = runtime;
    auto built = app::assemble(fake_platform(std::make_unique<platform::FakeWindowOps>()))
                     .build(std::move(b), app::shell_context(std::move(*context)), runtime);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "no visual for the window");
  }
  EXPECT_TRUE(runtime_left.expired()) << "the failed start still holds its shell core";
}

}  // namespace
}  // namespace vl::mascot
