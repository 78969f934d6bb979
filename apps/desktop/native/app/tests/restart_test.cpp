// The restart after an update, on a fake of the program's process: what it runs again, and when it
// is refused.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vl/app/assemble.hpp"
#include "vl/app/services.hpp"
#include "vl/capture/fake/fake_layer.hpp"
#include "vl/platform/fake/fake_keep_awake.hpp"
#include "vl/platform/fake/fake_program_process.hpp"
#include "vl/platform/fake/fake_shortcuts.hpp"
#include "vl/shell/headless.hpp"

namespace vl::app {
namespace {

using platform::FakeProgramProcess;
using platform::ProgramStart;
using shell::Answer;
using shell::App;
using shell::headless::HeadlessBackend;

class AllowEverything final : public shell::CommandGate {
 public:
  shell::Result<shell::UrlScope> check(std::string_view, std::string_view) const override { return shell::UrlScope{}; }
};

struct Program {
  HeadlessBackend* backend = nullptr;
  App app;

  explicit Program(std::shared_ptr<platform::ProgramProcess> process) {
    auto b = std::make_unique<HeadlessBackend>();
    backend = b.get();
    shell::ShellContext ctx;
    shell::WindowSpec main;
    main.label = "main";
    main.visible = false;
    ctx.config.windows.push_back(main);
    ctx.config.deep_link_schemes = {"velmora"};
    ctx.gate = std::make_shared<AllowEverything>();
    Platform fakes{std::make_unique<capture::fake::FakeDeviceLayer>(), std::make_unique<platform::FakeKeepAwake>(),
                   std::make_unique<platform::FakeShortcuts>(), nullptr, {}, {}, nullptr, nullptr, std::move(process)};
    app = *assemble(std::move(fakes)).build(std::move(b), std::move(ctx));
  }
  ~Program() { app.shutdown(); }
  Answer call(const std::string& name) { return backend->call("main", name, std::string("{}")); }
};

TEST(Restart, RunsTheProgramAgainWithoutTheLinkItStartedWith) {
  const std::string path = "/opt/velmora/velmora-app";
  const struct Row {
    std::vector<std::string> started, again;
    std::string current;
  } rows[] = {
      {{path, "velmora://auth/callback?code=1"}, {path}, R"(["velmora://auth/callback?code=1"])"},
      {{path, "velmora://join/7", "--verbose"}, {path, "--verbose"}, R"(["velmora://join/7"])"},
      {{path, "--verbose"}, {path, "--verbose"}, "null"},
      {{path, "https://velmora.app/join/7"}, {path, "https://velmora.app/join/7"}, "null"},
      {{}, {}, "null"},
  };
  for (const auto& row : rows) {
    auto process = std::make_shared<FakeProgramProcess>(ProgramStart{row.started, path}, "No such file or directory");
    Program p(process);
    EXPECT_EQ(p.call("plugin:deep-link|get_current"), (Answer{true, row.current})) << row.started.size();
    EXPECT_EQ(p.call("plugin:process|restart"), (Answer{false, shell::json_string("restart: No such file or directory")}));
    EXPECT_EQ(process->replaced(), (std::vector{ProgramStart{row.again, path}})) << row.current;
  }
}

TEST(Restart, IsRefusedOnASystemWithoutTheProgramsProcess) {
  Program p(nullptr);
  EXPECT_EQ(p.call("plugin:process|restart"), (Answer{false, shell::json_string(kNoRestart)}));
  EXPECT_EQ(p.call("plugin:deep-link|get_current"), (Answer{true, "null"}));
}

}  // namespace
}  // namespace vl::app
