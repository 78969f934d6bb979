// The restart after an update, on a fake of the program's process: what it runs again, and when it
// is refused.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vl/app/assemble.hpp"
#include "vl/app/services.hpp"
#include "vl/app/single_instance.hpp"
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

// Builds the program on a headless shell with fake platform services and calls its commands as the
// main page would. The process fakes answer a replacement with an error text instead of ending the
// test, so a restart comes back as an answer to compare, and the fakes keep what was tried. The
// tests follow the arguments handed to the new run, the instance channel around a failed try, and
// the refusal when there is no process.
class AllowEverything final : public shell::CommandGate {
 public:
  shell::Result<shell::UrlScope> check(std::string_view, std::string_view) const override { return shell::UrlScope{}; }
};

struct Program {
  HeadlessBackend* backend = nullptr;
  App app;

  explicit Program(std::shared_ptr<platform::ProgramProcess> process, std::shared_ptr<SingleInstance> instance = nullptr) {
    auto b = std::make_unique<HeadlessBackend>();
    // Taken before build moves the backend away; the pointer owns nothing and serves the calls
    // made later.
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
    app = *assemble(std::move(fakes), std::move(instance)).build(std::move(b), std::move(ctx));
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
    // A replacement that works never returns to its caller, so an answer exists only on failure:
    // the process's error text behind "restart: ", as a JSON string.
    EXPECT_EQ(p.call("plugin:process|restart"), (Answer{false, shell::json_string("restart: No such file or directory")}));
    // Exactly one try is expected, with the executable's path kept even where the argument list is
    // empty.
    EXPECT_EQ(process->replaced(), (std::vector{ProgramStart{row.again, path}})) << row.current;
  }
}

// An instance channel that counts how many of its kind are held.
class CountedChannel final : public platform::InstanceChannel {
 public:
  explicit CountedChannel(std::shared_ptr<int> held) : held_(std::move(held)) { ++*held_; }
  ~CountedChannel() override { --*held_; }

 private:
  std::shared_ptr<int> held_;
};

// A process whose replacement fails, noting how many channels were held while it was tried.
class FailingProcess final : public platform::ProgramProcess {
 public:
  explicit FailingProcess(std::shared_ptr<int> held) : held_(std::move(held)) {}
  const ProgramStart& start() const override { return start_; }
  std::string replace(const ProgramStart&) override {
    // Read during the call itself: a 0 shows that the channel was destroyed before the replacement
    // was tried.
    held_while_replacing.push_back(*held_);
    return "Exec format error";
  }
  std::vector<int> held_while_replacing;

 private:
  const ProgramStart start_{{"/opt/velmora/velmora-app"}, "/opt/velmora/velmora-app"};
  std::shared_ptr<int> held_;
};

TEST(Restart, GivesTheInstanceChannelUpForTheNewRunAndTakesItBackWhenThatFails) {
  auto held = std::make_shared<int>(0);
  int claims = 0;
  auto instance = std::make_shared<SingleInstance>();
  // The first channel is handed over ready-made, so it raises the held count to 1 but not claims;
  // only the callback counts there.
  instance->hold(std::make_unique<CountedChannel>(held), [&] {
    ++claims;
    return std::make_unique<CountedChannel>(held);
  });
  auto process = std::make_shared<FailingProcess>(held);
  Program p(process, instance);
  // The second round shows that a channel taken back can be given up again: it ends with {0, 0}
  // noted, one channel held and two claims.
  for (int round = 1; round <= 2; ++round) {
    EXPECT_EQ(p.call("plugin:process|restart"), (Answer{false, shell::json_string("restart: Exec format error")}));
    EXPECT_EQ(process->held_while_replacing, std::vector<int>(static_cast<std::size_t>(round), 0));
    EXPECT_EQ(*held, 1) << "the program runs on without its instance channel";
    EXPECT_EQ(claims, round);
  }
}

TEST(Restart, IsRefusedOnASystemWithoutTheProgramsProcess) {
  Program p(nullptr);
  EXPECT_EQ(p.call("plugin:process|restart"), (Answer{false, shell::json_string(kNoRestart)}));
  // The link query still answers without a process, with null for no link.
  EXPECT_EQ(p.call("plugin:deep-link|get_current"), (Answer{true, "null"}));
}

}  // namespace
}  // namespace vl::app
