#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <latch>
#include <span>
#include <string_view>
#include <thread>

#include "vl/app/main_window.hpp"
#include "vl/app/run.hpp"
#include "vl/app/services.hpp"
#include "vl/app/single_instance.hpp"
#include "vl/assets/web.hpp"
#include "vl/capture/fake/fake_layer.hpp"
#include "vl/client/session_address.hpp"
#include "vl/commands/session_commands.hpp"
#include "vl/platform/fake/fake_keep_awake.hpp"
#include "vl/platform/fake/fake_login_item.hpp"
#include "vl/platform/fake/fake_secret_store.hpp"
#include "vl/platform/fake/fake_shortcuts.hpp"
#include "vl/shell/headless.hpp"
#include "vl/shell/link_script.hpp"
#include "vl/shell/runtime.hpp"
#include "vl/support/thread.hpp"
#include "vl/testing/session_service.hpp"

namespace vl::app {
namespace {

using namespace std::chrono_literals;
using shell::Answer;
using shell::App;
using shell::headless::HeadlessBackend;

// Returns once each of the runtime's `workers` threads has finished the task it was running: one
// task per worker, each held until all of them run.
void settle(shell::Runtime& runtime, std::ptrdiff_t workers) {
  auto all_running = std::make_shared<std::latch>(workers);
  std::vector<std::future<void>> done;
  for (std::ptrdiff_t i = 0; i < workers; ++i) {
    auto finished = std::make_shared<std::promise<void>>();
    done.push_back(finished->get_future());
    EXPECT_TRUE(runtime.spawn([all_running, finished] {
      all_running->arrive_and_wait();
      finished->set_value();
    }));
  }
  for (auto& f : done) f.wait();
}

// The program on the headless shell, with a fake room microphone, keep-awake and shortcuts.
struct Program {
  static constexpr std::ptrdiff_t kWorkers = 2;
  std::shared_ptr<shell::Runtime> runtime = std::make_shared<shell::Runtime>(kWorkers, 4);
  HeadlessBackend* backend = nullptr;
  capture::fake::FakeDeviceLayer* devices = nullptr;
  platform::FakeKeepAwake* awake = nullptr;
  platform::FakeShortcuts* shortcuts = nullptr;
  platform::FakeSecretStore* secrets = nullptr;  // made at the first key that passes the rule
  platform::FakeLoginItem* login = nullptr;
  std::shared_ptr<SingleInstance> instance = std::make_shared<SingleInstance>();
  App app;

  // `plugins`: only the first ones, without the setup hook; all of them: the program as it runs.
  explicit Program(std::size_t plugins = SIZE_MAX) {
    auto context = config::context_entry(assets::web());
    EXPECT_TRUE(context) << context.error();
    auto b = std::make_unique<HeadlessBackend>();
    backend = b.get();
    Platform fakes{std::make_unique<capture::fake::FakeDeviceLayer>(), std::make_unique<platform::FakeKeepAwake>(),
                   std::make_unique<platform::FakeShortcuts>(), nullptr,
                   [this] {
                     auto s = std::make_unique<platform::FakeSecretStore>();
                     secrets = s.get();
                     return s;
                   },
                   [this](const std::string&) {
                     auto l = std::make_unique<platform::FakeLoginItem>();
                     login = l.get();
                     return l;
                   },
                   nullptr,
                   nullptr,
                   nullptr};
    devices = static_cast<capture::fake::FakeDeviceLayer*>(fakes.devices.get());
    awake = static_cast<platform::FakeKeepAwake*>(fakes.keep_awake.get());
    shortcuts = static_cast<platform::FakeShortcuts*>(fakes.shortcuts.get());
    capture::fake::DeviceDescription mic;
    mic.id = "mic1";
    mic.name = "Mic One";
    devices->add(mic);
    devices->set_default_input("mic1");
    auto builder = plugins == SIZE_MAX ? assemble(std::move(fakes), instance)
                                       : assemble_first_plugins(std::move(fakes), instance, plugins);
    auto built = builder.build(std::move(b), shell_context(std::move(*context)), runtime);
    EXPECT_TRUE(built) << built.error();
    app = *built;
  }
  // The pages see a recording's "idle" from its session forwarder, which then runs the recording's
  // end action on AppState: the state is released only once the runtime has finished that task.
  ~Program() {
    settle(*runtime, kWorkers);
    app.shutdown();
  }
};

// Each plugin seen by what it adds: the program built with its first k plugins shows the first k
// effects and none of the later ones.
TEST(StartUp, EachPluginAddsItsOwnPartInOrder) {
  auto missing = [](std::string key) { return Answer{false, shell::json_string("not available in this build: " + key)}; };
  struct Probe {
    std::string plugin;
    std::function<bool(Program&)> present;
  };
  const std::vector<Probe> probes = {
      {"single-instance",
       [](Program& p) {
         p.instance->heard(platform::Handover{{"/usr/bin/velmora"}, "/"});
         p.backend->run_until_idle();
         return *p.app.window("main")->is_visible();
       }},
      {"deep-link",
       [](Program& p) { return p.backend->call("main", "plugin:deep-link|get_current", std::string("{}")) == Answer{true, "null"}; }},
      {"navigation-guard",
       [](Program& p) {
         auto* main = p.backend->headless_window("main");
         const std::string own = main->address;
         const bool refused = !p.backend->navigate("main", "https://example.com/");
         main->address = own;  // an outside page would get no answer to the probes after this one
         return refused;
       }},
      {"opener",
       [](Program& p) {
         return p.backend->call("main", "plugin:opener|open_url", std::string(R"({"url":"mailto:a@b.c"})")) == Answer{true, "null"};
       }},
      {"shell",
       [](Program& p) {
         const auto& scripts = p.backend->headless_window("main")->spec().init_scripts;
         return std::ranges::find(scripts, std::string(shell::kShellLinkScript)) != scripts.end();
       }},
      {"updater",
       [&](Program& p) {
         return p.backend->call("main", "plugin:updater|check", std::string("{}")) != missing("plugin:updater|check");
       }},
      {"process",
       [](Program& p) {
         p.app.state<ExitChecks>().capture_idle = [](App&) -> shell::Result<bool> { return false; };
         return p.backend->call("main", "plugin:process|restart", std::string("{}")) ==
                Answer{false, shell::json_string(kRecordingNoRestart)};
       }},
      {"login-item", [](Program& p) { return p.backend->call("main", "login_item_get", std::string("{}")) == Answer{true, "false"}; }},
      {"global-shortcut", [](Program& p) { return p.shortcuts->has_handler(); }},
  };
  std::vector<std::string> names;
  for (std::size_t k = 0; k <= probes.size(); ++k) {
    Program p(k);
    EXPECT_EQ(p.app.plugins(), names);
    for (std::size_t j = 0; j < probes.size(); ++j) {
      EXPECT_EQ(probes[j].present(p), j < k) << probes[j].plugin << " with the first " << k << " plugins";
    }
    if (k < probes.size()) names.push_back(probes[k].plugin);
  }
  // The whole program has them in the same order.
  Program whole;
  EXPECT_EQ(whole.app.plugins(), names);
}

TEST(StartUp, StartsWithTheIdleAppState) {
  Program p;
  auto capture = p.app.state<AppState>().capture.lock();
  ASSERT_TRUE(capture);
  EXPECT_TRUE(std::holds_alternative<recorder::CaptureIdle>(**capture));
  EXPECT_EQ(p.app.state<AppState>().generation_counter.load(), 0u);
  EXPECT_EQ(p.app.state<DeepLinkState>().schemes, std::vector<std::string>{"velmora"});
}

// The platform services through the pages' commands, on the fakes: what each call answers, in order.
TEST(StartUp, PlatformServiceCommands) {
  Program p;
  struct Row {
    std::string command, args;
    Answer answer;
  };
  const std::vector<Row> rows = {
      {"secure_get", R"({"key":"vl.device-settings"})", {true, "null"}},
      {"secure_set", R"({"key":"bad key"})",
       {false, "\"invalid args `value` for command `secure_set`: command secure_set missing required key value\""}},
      {"secure_set", R"({"key":"bad key","value":"v"})", {false, R"("not a secure-store key: \"bad key\"")"}},
      {"secure_set", R"({"key":"vl.device-settings","value":"{\"microphone\":null}"})", {true, "null"}},
      {"secure_get", R"({"key":"vl.device-settings"})", {true, R"("{\"microphone\":null}")"}},
      {"secure_delete", R"({"key":"vl.device-settings"})", {true, "null"}},
      {"secure_delete", R"({"key":"vl.device-settings"})", {true, "null"}},
      {"secure_get", R"({"key":"vl.device-settings"})", {true, "null"}},
      {"login_item_get", "{}", {true, "false"}},
      {"login_item_set", R"({"on":true})", {true, "null"}},
      {"login_item_get", "{}", {true, "true"}},
      {"login_item_set", R"({"on":false})", {true, "null"}},
      {"login_item_get", "{}", {true, "false"}},
      {"microphones", "{}", {true, R"([{"name":"Mic One","builtIn":false,"isDefault":true}])"}},
      {"request_microphone", "{}", {true, R"("granted")"}},
      {"request_system_audio", "{}", {true, R"("granted")"}},
      {"plugin:deep-link|get_current", "{}", {true, "null"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(p.backend->call("main", row.command, row.args), row.answer) << row.command << " " << row.args;
  }
  auto refused = p.backend->call("main", "login_item_set", std::string(R"({"on":"true"})"));
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.json.starts_with("\"invalid args `on` for command `login_item_set`: invalid type: string")) << refused.json;
  EXPECT_FALSE(p.login->present());
  ASSERT_NE(p.secrets, nullptr);
  EXPECT_TRUE(p.secrets->entries().empty());
  EXPECT_EQ(p.devices->running_streams("mic1"), 0u);
}

// The setup hook forwards the deep-link plugin's links to the main page once the island exists.
TEST(StartUp, SetupForwardsDeepLinksOnceTheIslandExists) {
  Program p;
  ASSERT_NE(p.app.window("mascot"), nullptr);
  ASSERT_TRUE(p.app.emit(kNewUrlEvent, R"(["VELMORA://canvas/done"])"));
  p.backend->run_until_idle();
  const auto main = p.backend->delivered("main");
  EXPECT_NE(std::ranges::find(main, shell::headless::Delivered{std::string(kLinkOpenedEvent), R"("velmora://canvas/done")"}),
            main.end());
  EXPECT_TRUE(*p.app.window("main")->is_visible());
}

TEST(StartUp, TheConfiguredMainWindowExistsHiddenWithItsSizes) {
  Program p;
  auto* main = p.backend->headless_window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(main->spec().title, "Velmora");
  EXPECT_EQ(main->inner, (shell::PhysicalSize{1100, 720}));
  EXPECT_EQ(main->spec().min_inner_size, (shell::LogicalSize{820, 560}));
  EXPECT_EQ(main->address, "vlapp://localhost/index.html");
}

TEST(StartUp, PagesAreServedWithTheirPolicy) {
  Program p;
  auto page = p.backend->host()->serve("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "text/html");
  ASSERT_TRUE(page->csp);
  EXPECT_TRUE(page->csp->starts_with("default-src 'self'")) << *page->csp;
  EXPECT_NE(page->csp->find("script-src 'self' 'sha256-"), std::string::npos) << *page->csp;
  EXPECT_EQ(p.backend->host()->serve("/no/such/page")->mime, "text/html");
}

TEST(StartUp, CommandsGoThroughTheDispatcherAndTheAllowList) {
  Program p;
  EXPECT_EQ(p.backend->call("main", "smoke_record_seconds", std::string("{}")), (Answer{true, "null"}));
  EXPECT_EQ(p.backend->call("main", "assist", std::string("{}")), (Answer{false, "\"no lecture is recording\""}));
  EXPECT_EQ(p.backend->call("main", "Assist", std::string("{}")), (Answer{false, "\"Command Assist not found\""}));
  EXPECT_EQ(p.backend->call("main", "plugin:app|version", std::string("{}")), (Answer{true, "\"0.1.33\""}));
  EXPECT_EQ(p.backend->call("main", "plugin:window|set_size", std::string("{}")),
            (Answer{false, "\"Command plugin:window|set_size not allowed by ACL\""}));
  p.backend->headless_window("main")->address = "http://localhost:1420/";
  EXPECT_EQ(p.backend->call("main", "smoke_record_seconds", std::string("{}")),
            (Answer{false, "\"Command smoke_record_seconds not allowed by ACL\""}));
}

TEST(StartUp, OnlyTheProgramsOwnPagesAreNavigatedTo) {
  Program p;
  EXPECT_TRUE(p.backend->navigate("main", "vlapp://localhost/mascot.html"));
  EXPECT_TRUE(p.backend->navigate("main", "about:blank"));
  EXPECT_FALSE(p.backend->navigate("main", "http://vlapp.localhost/index.html"));
  EXPECT_FALSE(p.backend->navigate("main", "https://example.com/"));
}

TEST(StartUp, BlankLinksOpenOutsideWithinTheOpenersScope) {
  Program p;
  for (const char* url : {"https://example.com/a", "mailto:a@b.c", "file:///etc/passwd", "javascript:alert(1)", "vlapp://localhost/"}) {
    p.backend->click_blank_link("main", url);
  }
  // The shell's link script sends the same clicks to the shell's open operation, which no page may
  // call: the link opens once, through the opener.
  EXPECT_EQ(p.backend->call("main", "plugin:shell|open", std::string(R"({"path":"https://example.com/a"})")),
            (Answer{false, "\"Command plugin:shell|open not allowed by ACL\""}));
  EXPECT_EQ(p.backend->opened(), (std::vector<std::string>{"https://example.com/a", "mailto:a@b.c"}));
  EXPECT_EQ(p.backend->call("main", "plugin:opener|open_url", std::string(R"({"url":"ms-settings:privacy-microphone"})")),
            (Answer{true, "null"}));
  EXPECT_EQ(p.backend->call("main", "plugin:opener|open_url", std::string(R"({"url":"file:///etc/passwd"})")),
            (Answer{false, "\"Not allowed to open url file:///etc/passwd\""}));
}

TEST(StartUp, ClosingTheMainWindowExitsOnlyWhileIdle) {
  {
    Program p;
    EXPECT_FALSE(p.backend->request_close("main"));
    EXPECT_EQ(p.backend->exit_code(), 0);
  }
  Program p;
  **p.app.state<AppState>().capture.lock() = recorder::CaptureStarting{std::nullopt, 1, false};
  ASSERT_TRUE(p.backend->headless_window("main")->show());
  EXPECT_FALSE(p.backend->request_close("main"));
  EXPECT_EQ(p.backend->exit_code(), std::nullopt);
  EXPECT_FALSE(p.backend->headless_window("main")->visible);
  p.app.state<AppState>().capture.lock().value().poison();
  EXPECT_FALSE(p.backend->request_close("main"));
  EXPECT_EQ(p.backend->exit_code(), std::nullopt);
}

// The pages gate the restart after an update; the native side refuses it on its own too.
TEST(StartUp, NoRestartWhileARecordingStarts) {
  Program p;
  // Reaching the restart at all would end this test's process.
  p.app.state<BeforeRestart>().release = [] { std::_Exit(3); };
  const Answer refused{false, shell::json_string(kRecordingNoRestart)};
  **p.app.state<AppState>().capture.lock() = recorder::CaptureStarting{std::nullopt, 1, false};
  EXPECT_EQ(p.backend->call("main", "plugin:process|restart", std::string("{}")), refused);
  p.app.state<AppState>().capture.lock().value().poison();
  EXPECT_EQ(p.backend->call("main", "plugin:process|restart", std::string("{}")),
            (Answer{false, shell::json_string("capture state is poisoned")}));
}

std::string capture_options(std::string_view url) {
  return R"({"options":{"venue":"room","microphone":"built-in","sessionUrl":")" + std::string(url) +
         R"(","sessionToken":"T","lectureId":"L","sessionId":"S"}})";
}

bool has_text(const std::vector<vl::testing::Received>& log, std::string_view needle) {
  return std::any_of(log.begin(), log.end(), [&](const vl::testing::Received& r) {
    return r.kind == vl::testing::Received::Kind::Text && r.data.find(needle) != std::string::npos;
  });
}

// The session service's side of a recording: it answers the hello, and ends the session once the
// recording sends its stop (which may take up to `wait`).
vl::testing::Script ends_at_the_stop(std::chrono::seconds wait) {
  vl::testing::Script script;
  script.run = [wait](vl::testing::Peer& peer) {
    ASSERT_TRUE(peer.expect_hello(10s));
    peer.send_state("source", "S", 0);
    ASSERT_TRUE(peer.wait_for([](const auto& seen) { return has_text(seen, R"("type":"stop")"); }, wait));
    peer.send_text(R"({"type":"ended","reason":"stopped"})");
    peer.close(1000, "");
  };
  return script;
}

TEST(StartUp, APagesCaptureStartReachesTheRecorderAndItsKeysAndCommandsFollowIt) {
  // The session service answers the hello, and ends the session when the recording stops.
  vl::testing::SessionService service;
  service.add(ends_at_the_stop(30s));
  const std::string session_url = service.url("/v1/session");

  Program p;
  std::vector<std::string> asked;
  p.app.listen(std::string(commands::kAssistAskedEvent), [&](const std::string& payload) { asked.push_back(payload); });

  EXPECT_EQ(p.backend->call("main", "capture_start", capture_options("http://s.example/v1")),
            (Answer{false, "\"the session address must start with wss://\""}));
  EXPECT_EQ(p.backend->call("main", "capture_start", std::string(R"({"options":{"venue":"room"}})")).ok, false);
  EXPECT_EQ(p.awake->held(), 0);

  EXPECT_EQ(p.backend->call("main", "capture_start", capture_options(session_url)), (Answer{true, "null"}));
  EXPECT_EQ(p.devices->running_streams("mic1"), 1u);
  EXPECT_EQ(p.awake->held(), 1);
  EXPECT_EQ(p.shortcuts->registered().size(), 2u);
  EXPECT_EQ(p.backend->call("main", "capture_start", capture_options(session_url)),
            (Answer{false, "\"already recording\""}));
  // A page loaded again after its web process ended is told that a lecture records; with nothing
  // recording (below) it is told nothing.
  const auto state_told_on_reload = [&p] {
    const std::size_t before = p.backend->delivered("main").size();
    shell::WindowEvent reloaded{shell::WindowEvent::Kind::Reloaded};
    p.backend->host()->window_event("main", reloaded);
    p.backend->run_until_idle();
    std::vector<std::string> told;
    const auto all = p.backend->delivered("main");
    for (std::size_t i = before; i < all.size(); ++i) {
      if (all[i].event == recorder::kCaptureStateEvent) told.push_back(all[i].payload);
    }
    return told;
  };
  const auto told = state_told_on_reload();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].starts_with(R"({"status":"recording")") || told[0].starts_with(R"({"status":"starting")")) << told[0];
  EXPECT_FALSE(*p.app.state<ExitChecks>().capture_idle(p.app));
  p.app.state<BeforeRestart>().release = [] { std::_Exit(3); };
  EXPECT_EQ(p.backend->call("main", "plugin:process|restart", std::string("{}")),
            (Answer{false, shell::json_string(kRecordingNoRestart)}));

  EXPECT_EQ(p.backend->call("main", "keys_try", std::string(R"({"chord":"Mod+Shift+Space"})")), (Answer{true, "true"}));
  EXPECT_EQ(p.backend->call("main", "catch_up", std::string(R"({"windowMin":3})")), (Answer{false, "\"no 3-minute catch-up\""}));
  EXPECT_EQ(p.backend->call("main", "set_mode", std::string(R"({"mode":"discussion"})")), (Answer{true, "null"}));
  EXPECT_EQ(p.backend->call("main", "keys_set", std::string(R"({"keys":{"assist":"Mod+Shift+Space","tuck":"Mod+Shift+Space"}})")),
            (Answer{false, "\"the two lecture keys are the same\""}));
  // The assist key, pressed on the main thread as the system delivers it.
  p.shortcuts->inject(*keys::parse_lecture_key(keys::kDefaultAssistKey), true);
  p.backend->run_until_idle();
  EXPECT_EQ(asked.size(), 1u);

  // The stop runs on its own thread; the pages' "idle" comes from the session's end, which does not
  // wait for that thread. Its teardown then gives the keep-awake hold back and the keys through the
  // main thread, so that runs until both are back.
  std::promise<Answer> stopped;
  auto idle = stopped.get_future();
  bool said = false;
  p.app.listen(std::string(recorder::kCaptureStateEvent), [&](const std::string& payload) {
    if (!said && payload.find("\"idle\"") != std::string::npos) {
      said = true;
      stopped.set_value(Answer{true, payload});
    }
  });
  EXPECT_EQ(p.backend->call("main", "capture_stop", std::string("{}")), (Answer{true, "null"}));
  EXPECT_TRUE(p.backend->wait_for(idle).ok);
  const auto given_back = std::chrono::steady_clock::now() + 10s;
  while ((!p.shortcuts->registered().empty() || p.awake->held() != 0) && std::chrono::steady_clock::now() < given_back) {
    p.backend->run_until_idle();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(p.shortcuts->registered().empty());
  EXPECT_EQ(p.awake->held(), 0);
  EXPECT_EQ(p.backend->call("main", "assist", std::string("{}")), (Answer{false, "\"no lecture is recording\""}));
  EXPECT_EQ(p.backend->call("main", "capture_stop", std::string("{}")), (Answer{true, "null"}));
  EXPECT_EQ(state_told_on_reload(), std::vector<std::string>{});

  // The recording reached the service: the session in the address, the hello, and the stop.
  ASSERT_TRUE(service.wait_connections(1, 10s));
  EXPECT_EQ(service.requests()[0].rfind("GET /v1/session?session=S HTTP/1.1\r\n", 0), 0u) << service.requests()[0];
  auto received = service.peer(0)->log();
  ASSERT_FALSE(received.empty());
  EXPECT_NE(received.front().data.find(R"("type":"hello")"), std::string::npos) << received.front().data;
  EXPECT_NE(received.front().data.find(R"("lecture_id":"L")"), std::string::npos);
  EXPECT_NE(received.front().data.find(R"("token":"T")"), std::string::npos);
  EXPECT_TRUE(has_text(received, R"("type":"stop")"));
}

// A recording's stop gives its lecture keys back through the main thread, and dropping the
// program's state waits for every stop to end. Here the service ends the session, whose end starts
// the stop; the program is shut down while that stop still has its keys to give back and the main
// thread does not turn. The shutdown must end (the keys' wait hears that the loop is gone). It runs
// on a thread of its own, so that a hang is a failure the test can still end by turning the main
// thread.
TEST(StartUp, AShutdownWhileAStopStillGivesItsKeysBackEnds) {
  vl::testing::SessionService service;
  vl::testing::Script script;
  script.run = [](vl::testing::Peer& peer) {
    ASSERT_TRUE(peer.expect_hello(10s));
    peer.send_state("source", "S", 0);
    peer.send_text(R"({"type":"ended","reason":"stopped"})");
    peer.close(1000, "");
  };
  service.add(script);

  Program p;
  ASSERT_EQ(p.backend->call("main", "capture_start", capture_options(service.url("/v1/session"))), (Answer{true, "null"}));
  ASSERT_EQ(p.shortcuts->registered().size(), 2u);
  // The session's end has taken the recording and started its stop, which cannot finish while the
  // main thread stands still.
  auto stopping = [&] {
    const bool idle = std::holds_alternative<recorder::CaptureIdle>(**p.app.state<AppState>().capture.lock());
    return idle && !*p.app.state<ExitChecks>().capture_idle(p.app);
  };
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (!stopping() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(stopping());

  auto shut = std::async(std::launch::async, [&] { p.app.shutdown(); });
  if (shut.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the shutdown still waits for the stop, which waits for the main thread";
    while (shut.wait_for(10ms) != std::future_status::ready) p.backend->run_until_idle();
  }
}

// A shutdown during a recording drops the recorder's state, the recording with it, and so ends the
// recording's session; the session's own end comes after that, on the runtime, which finishes it
// before the program's end. That end must leave the dropped state alone.
TEST(StartUp, ASessionEndingAfterTheShutdownLeavesTheDroppedStateAlone) {
  vl::testing::SessionService service;
  vl::testing::Script script;
  script.run = [](vl::testing::Peer& peer) {
    ASSERT_TRUE(peer.expect_hello(10s));
    peer.send_state("source", "S", 0);
    auto stop_or_end = [](const std::vector<vl::testing::Received>& seen) {
      return has_text(seen, R"("type":"stop")") || std::any_of(seen.begin(), seen.end(), [](const auto& r) {
               return r.kind == vl::testing::Received::Kind::Close || r.kind == vl::testing::Received::Kind::End;
             });
    };
    ASSERT_TRUE(peer.wait_for(stop_or_end, 30s));
    if (!peer.ended()) {
      peer.send_text(R"({"type":"ended","reason":"stopped"})");
      peer.close(1000, "");
    }
  };
  service.add(script);

  Program p;
  ASSERT_EQ(p.backend->call("main", "capture_start", capture_options(service.url("/v1/session"))), (Answer{true, "null"}));
  p.app.shutdown();
  EXPECT_TRUE(service.wait_connections(1, 30s)) << "the shutdown did not end the session";
}

// The runtime's two workers carry the live session and the page commands alike. While the device
// layer hangs in its listing and the main thread does not turn, the settings' load, "look for
// microphones", the microphone probe and a freeze view all wait; the session meanwhile keeps
// sending audio, sends its keep-alive ping and answers the service's ping. Each of these is seen
// before the device layer is let go, so the verdict is one of order, not of time.
TEST(StartUp, ARecordingKeepsItsSessionWhileTheDeviceLayerHangs) {
  vl::testing::SessionService service;
  service.add(ends_at_the_stop(120s));

  Program p;
  // The room's microphone, fed in real time: 10 ms of 48 kHz stereo at a time.
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    const std::vector<float> buffer(480 * 2, 0.25F);
    for (auto next = std::chrono::steady_clock::now(); feeding; next += 10ms) {
      p.devices->feed("mic1", capture::SampleFormat::F32, capture::fake::to_bytes(std::span<const float>(buffer)));
      std::this_thread::sleep_until(next + 10ms);
    }
  });
  struct Stop {
    std::atomic<bool>& feeding;
    std::thread& feeder;
    ~Stop() {
      feeding = false;
      feeder.join();
    }
  } stop_feeding{feeding, feeder};

  ASSERT_EQ(p.backend->call("main", "capture_start", capture_options(service.url("/v1/session"))), (Answer{true, "null"}));
  auto within = [](std::chrono::seconds limit, const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + limit; !done(); std::this_thread::sleep_for(10ms)) {
      if (std::chrono::steady_clock::now() > end) return false;
    }
    return true;
  };
  ASSERT_TRUE(within(20s, [&] { return service.connections() >= 1; })) << "the session never connected";
  auto peer = service.peer(0);
  using Kind = vl::testing::Received::Kind;
  auto count = [](const std::vector<vl::testing::Received>& seen, Kind kind) {
    return std::ranges::count_if(seen, [kind](const auto& r) { return r.kind == kind; });
  };
  ASSERT_TRUE(peer->wait_for([&](const auto& seen) { return count(seen, Kind::Binary) > 0; }, 20s)) << "no audio sent";

  std::promise<void> go;
  struct Release {
    std::promise<void>& go;
    bool done = false;
    void operator()() {
      if (!done) go.set_value();
      done = true;
    }
    ~Release() { (*this)(); }
  } release{go};
  p.devices->stall_listings(go.get_future().share());
  const auto seen_before = peer->log();
  const auto sends_before = count(seen_before, Kind::Binary);
  const auto pings_before = count(seen_before, Kind::Ping);

  std::vector<std::pair<const char*, std::future<Answer>>> waiting;
  for (const char* name : {"microphones", "request_microphone", "microphones", "request_microphone"}) {
    waiting.emplace_back(name, p.backend->invoke("main", name, std::string("{}")));
  }
  // The settings sheet's load.
  waiting.emplace_back("microphones", p.backend->invoke("main", "microphones", std::string("{}")));
  waiting.emplace_back("login_item_get", p.backend->invoke("main", "login_item_get", std::string("{}")));
  waiting.emplace_back("secure_get", p.backend->invoke("main", "secure_get", std::string(R"({"key":"vl.device-settings"})")));
  waiting.emplace_back("freeze_show", p.backend->invoke("main", "freeze_show", std::string(R"({"view":{"name":"Ann"}})")));
  p.backend->run_until_idle();  // the calls reach the dispatcher; the main thread then stands still

  EXPECT_TRUE(peer->wait_for([&](const auto& seen) { return count(seen, Kind::Binary) >= sends_before + 10; }, 30s))
      << "the audio stopped while the commands waited";
  EXPECT_TRUE(peer->wait_for([&](const auto& seen) { return count(seen, Kind::Ping) > pings_before; }, 30s))
      << "no keep-alive ping while the commands waited";
  peer->send_ping("still there?");
  const bool answered = within(30s, [&] {
    const auto pongs = peer->pongs();
    return std::ranges::find(pongs, "still there?") != pongs.end();
  });
  EXPECT_TRUE(answered) << "the service's ping went unanswered while the commands waited";

  release();
  for (auto& [name, answer] : waiting) EXPECT_TRUE(p.backend->wait_for(answer).ok) << name;

  std::promise<void> stopped;
  auto idle = stopped.get_future();
  bool said = false;
  p.app.listen(std::string(recorder::kCaptureStateEvent), [&](const std::string& payload) {
    if (!said && payload.find("\"idle\"") != std::string::npos) {
      said = true;
      stopped.set_value();
    }
  });
  EXPECT_EQ(p.backend->call("main", "capture_stop", std::string("{}")), (Answer{true, "null"}));
  // The stop gives the keys and the keep-awake hold back on the main thread, after "idle".
  EXPECT_TRUE(within(60s, [&] {
    p.backend->run_until_idle();
    return idle.wait_for(0s) == std::future_status::ready && p.shortcuts->registered().empty() && p.awake->held() == 0;
  })) << "the recording did not end";
}

TEST(StartUp, TheContextThreadHasItsNameAndAnEightMebibyteStack) {
  std::size_t stack = 0;
  std::string name;
  ASSERT_TRUE(run_on_context_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    name = current_thread_name();
  }));
  EXPECT_EQ(stack, 8'388'608u);
  EXPECT_EQ(name, "vl-context");
}

TEST(StartUpDeathTest, WithoutADisplayTheRunFailsWithItsFatalText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        run();
      },
      ::testing::ExitedWithCode(101), "^error while running Velmora: cannot open the display\n$");
}

// Told to exit, the program ends while its workers still run: here one reading session addresses,
// as a session reconnecting does, whose parser keeps an error category in a static object. The
// at-exit step registered before that object exists is slow, so an end that destroys static
// objects does so a second before the process is gone, under the worker's feet.
TEST(StartUpDeathTest, TheProcessEndsWithoutDestroyingWhatItsWorkersStillUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] { std::this_thread::sleep_for(1s); });
        constexpr std::string_view kUrl = "wss://127.0.0.1:9/v1/session";
        if (!client::read_session_address(kUrl)) std::_Exit(2);
        shell::Runtime runtime(1, 1);
        std::atomic<bool> reading = false;
        runtime.spawn([&] {
          for (;;) {
            (void)client::read_session_address(kUrl);
            reading = true;
          }
        });
        while (!reading) std::this_thread::yield();
        end_process(7);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace vl::app
