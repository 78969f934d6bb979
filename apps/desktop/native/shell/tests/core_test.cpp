/*
 * Drives the shell through a headless backend, with no real windows, and checks commands, events,
 * main-thread calls, managed state, building and the runtime's blocking pool. The Shell fixture
 * builds an app with two hidden windows, "main" and "mascot", behind a fixed allow list. Tests
 * call commands as a page would, or emit events and then run the backend until idle before reading
 * what each window received. Visibility matters throughout the event tests, because it decides
 * what is held back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vl/shell/headless.hpp"
#include "vl/shell/shell.hpp"
#include "vl/support/thread.hpp"

namespace vl::shell {
namespace {

using headless::Delivered;
using headless::HeadlessBackend;

// Admits the listed keys from the program's windows.
class ListGate final : public CommandGate {
 public:
  // Both the key and the window label must be listed. "plugin:window|is_visible" is listed
  // although the shell has no answer for it here, which lets a test tell a refusal by the gate
  // from a missing command.
  Result<UrlScope> check(std::string_view key, std::string_view window) const override {
    bool known = key == "plugin:event|emit" || key == "plugin:event|listen" || key == "plugin:app|version" ||
                 key == "plugin:window|is_visible";
    bool window_ok = window == "main" || window == "mascot" || window == "freeze";
    if (!known || !window_ok) return std::unexpected("Command " + std::string(key) + " not allowed by ACL");
    return UrlScope{};
  }
};

// Windows start hidden unless asked otherwise; the delivery tests depend on that.
WindowSpec spec(std::string label, std::string page, bool visible = false) {
  WindowSpec w;
  w.label = std::move(label);
  w.page = std::move(page);
  w.visible = visible;
  return w;
}

struct Shell {
  HeadlessBackend* backend = nullptr;
  App app;

  explicit Shell(Builder builder = Builder()) {
    auto b = std::make_unique<HeadlessBackend>();
    // Taken before the move, since build() takes over ownership of the backend and the tests still
    // need to reach it.
    backend = b.get();
    ShellContext ctx;
    ctx.config.version = "2.5.0";
    ctx.config.windows.push_back(spec("main", "index.html"));
    ctx.config.windows.push_back(spec("mascot", "mascot.html"));
    ctx.gate = std::make_shared<ListGate>();
    auto built = builder.build(std::move(b), std::move(ctx));
    EXPECT_TRUE(built) << built.error();
    app = *built;
  }
  // Drops listeners, handlers and states that may hold App handles; otherwise such a cycle could
  // keep the core alive after the test.
  ~Shell() { app.shutdown(); }
};

// The handler returns true once it has taken a call and false to have it answered as not found. It
// covers three ways to finish: answering at once, answering from a worker, and dropping the
// responder.
Builder echo_commands() {
  Builder b;
  b.invoke_handler([](App& app, Invocation& call) {
    if (call.name == "echo") {
      call.responder.ok(std::get<std::string>(call.args));
      return true;
    }
    if (call.name == "later") {
      // The responder is moved into the task, so the handler can return before the answer exists.
      app.runtime().spawn([r = std::move(call.responder)]() mutable { r.ok("\"done\""); });
      return true;
    }
    if (call.name == "forget") {
      // Nothing uses the responder; it goes away with the task, and that alone must produce the
      // error answer.
      app.runtime().spawn([r = std::move(call.responder)]() mutable {});
      return true;
    }
    return false;
  });
  return b;
}

TEST(Commands, AnsweredOnceWithTheBodysAnswerOrNotFound) {
  Shell s(echo_commands());
  EXPECT_EQ(s.backend->call("main", "echo", std::string("{\"a\":1}")), (Answer{true, "{\"a\":1}"}));
  EXPECT_EQ(s.backend->call("main", "later", std::string("{}")), (Answer{true, "\"done\""}));
  EXPECT_EQ(s.backend->call("main", "forget", std::string("{}")), (Answer{false, "\"the command ended without an answer\""}));
  // Command names are case-sensitive, so "Echo" is not "echo".
  EXPECT_EQ(s.backend->call("main", "Echo", std::string("{}")), (Answer{false, "\"Command Echo not found\""}));
}

TEST(Commands, OnlyTheProgramsOwnOriginIsAnswered) {
  Shell s(echo_commands());
  struct Row {
    const char* address;
    bool answered;
  };
  const Row rows[] = {
      {"vlapp://localhost/index.html", true},
      {"http://vlapp.localhost/index.html", false},
      {"http://localhost:1420/", false},
      {"https://example.com/", false},
      {"about:blank", false},
  };
  for (const auto& row : rows) {
    // Changes the address the window reports, as if its page had gone elsewhere, while the label
    // stays "main". The origin check therefore has to look at the address and not the label.
    s.backend->headless_window("main")->address = row.address;
    // One command of the program and one plugin command, since both must be refused from a foreign
    // page. "echo" is not on ListGate's list and is still answered from the own origin.
    for (const char* name : {"echo", "plugin:app|version"}) {
      Answer a = s.backend->call("main", name, std::string("{}"));
      if (row.answered) {
        EXPECT_TRUE(a.ok) << row.address << " " << name;
      } else {
        EXPECT_EQ(a, (Answer{false, "\"Command " + std::string(name) + " not allowed by ACL\""})) << row.address;
      }
    }
  }
}

TEST(Commands, PluginCommandsGoThroughTheAllowList) {
  Shell s;
  // The version is the one the fixture put in its config.
  EXPECT_EQ(s.backend->call("main", "plugin:app|version", std::string("{}")), (Answer{true, "\"2.5.0\""}));
  EXPECT_EQ(s.backend->call("main", "plugin:window|set_size", std::string("{}")),
            (Answer{false, "\"Command plugin:window|set_size not allowed by ACL\""}));
  // Passes the gate and fails afterwards, hence a different message from the refusal above.
  EXPECT_EQ(s.backend->call("main", "plugin:window|is_visible", std::string("{}")),
            (Answer{false, "\"not available in this build: plugin:window|is_visible\""}));
  // A window with a fourth label may call no plugin command.
  ASSERT_TRUE(s.app.create_window(spec("other", "index.html")));
  EXPECT_EQ(s.backend->call("other", "plugin:app|version", std::string("{}")),
            (Answer{false, "\"Command plugin:app|version not allowed by ACL\""}));
}

TEST(Events, ReachEveryPageOrOneWindowInOrder) {
  Shell s;
  std::vector<std::string> heard;
  // A listener in the program hears events by name; the other names emitted below must not reach
  // it.
  s.app.listen("deep-link://new-url", [&](const std::string& p) { heard.push_back(p); });
  ASSERT_TRUE(s.app.emit("assist://asked", "null"));
  ASSERT_TRUE(s.app.emit_to("main", "link://opened", "\"velmora://a\""));
  ASSERT_TRUE(s.app.emit_to("main", "link://opened", "\"velmora://b\""));
  ASSERT_TRUE(s.app.emit("deep-link://new-url", "[\"velmora://x\"]"));
  // The space makes the name invalid. The emit fails, and the lists below show that nothing of it
  // was delivered.
  EXPECT_FALSE(s.app.emit("bad name", "null"));
  // Emitting queues the event; the windows receive it when the main thread's work runs.
  s.backend->run_until_idle();
  EXPECT_EQ(s.backend->delivered("main"),
            (std::vector<Delivered>{{"assist://asked", "null"},
                                    {"link://opened", "\"velmora://a\""},
                                    {"link://opened", "\"velmora://b\""},
                                    {"deep-link://new-url", "[\"velmora://x\"]"}}));
  EXPECT_EQ(s.backend->delivered("mascot"),
            (std::vector<Delivered>{{"assist://asked", "null"}, {"deep-link://new-url", "[\"velmora://x\"]"}}));
  EXPECT_EQ(heard, std::vector<std::string>{"[\"velmora://x\"]"});
}

TEST(Events, PageToPageBroadcastReachesTheSenderToo) {
  Shell s;
  // The payload is an object here and must reach both pages as the JSON text {"n":1}, not as a
  // quoted string.
  Answer a = s.backend->call("mascot", "plugin:event|emit", std::string(R"({"event":"freeze://asked","payload":{"n":1}})"));
  EXPECT_EQ(a, (Answer{true, "null"}));
  s.backend->run_until_idle();
  EXPECT_EQ(s.backend->delivered("mascot"), (std::vector<Delivered>{{"freeze://asked", "{\"n\":1}"}}));
  EXPECT_EQ(s.backend->delivered("main"), (std::vector<Delivered>{{"freeze://asked", "{\"n\":1}"}}));
}

// All 200 events are queued before the main thread delivers the first one, because the thread is
// joined before the backend runs. Their payloads are the loop numbers, so a lost or swapped event
// shows up by index.
TEST(Events, OneEmitterFromAnotherThreadKeepsItsOrder) {
  Shell s;
  std::thread t = spawn_named("vl-test-emitter", [app = s.app] {
    for (int i = 0; i < 200; ++i) (void)app.emit_to("main", "session://message", std::to_string(i));
  });
  t.join();
  s.backend->run_until_idle();
  auto got = s.backend->delivered("main");
  ASSERT_EQ(got.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)].payload, std::to_string(i));
}

// Events named "words" wait while a window is hidden, "ack" and "beat" for the window's next event.
Builder holding() {
  Builder b;
  // The rule looks at the event name alone. "words" is held for hidden windows and goes straight
  // to shown ones, while "ack" and "beat" are held even for a shown window until another event
  // takes them along.
  b.delivery([](std::string_view event, std::string_view) {
    if (event == "words") return Delivery::when_shown;
    if (event == "ack" || event == "beat") return Delivery::with_next;
    return Delivery::at_once;
  });
  return b;
}

// Flattens a delivery to "name payload", so expected lists read like the strings the tests emit.
std::vector<std::string> names(const std::vector<Delivered>& delivered) {
  std::vector<std::string> out;
  for (const auto& d : delivered) out.push_back(d.event + " " + d.payload);
  return out;
}

TEST(Events, AHiddenWindowGetsWhatWaitedInOrderBeforeItsNextEventOrWhenShown) {
  using Names = std::vector<std::string>;
  Shell s(holding());
  ASSERT_TRUE(s.app.window("main")->show());
  // Each string is split at its space into event name and payload.
  for (const char* e : {"words 1", "ack 1", "words 2", "ack 2"}) {
    const std::string text(e);
    ASSERT_TRUE(s.app.emit(text.substr(0, text.find(' ')), text.substr(text.find(' ') + 1)));
  }
  s.backend->run_until_idle();
  // Shown, only the acknowledgements wait; hidden, everything that may wait does.
  EXPECT_EQ(names(s.backend->delivered("main")), (Names{"words 1", "ack 1", "words 2"}));
  EXPECT_EQ(names(s.backend->delivered("mascot")), Names{});

  // "card" falls under at_once, so it goes to the hidden window and takes along what was held
  // before it.
  ASSERT_TRUE(s.app.emit_to("mascot", "card", "3"));
  // Sent to both windows: in the shown "main" it brings out "ack 2" first, while the hidden
  // "mascot" holds it until shown.
  ASSERT_TRUE(s.app.emit("words", "4"));
  s.backend->run_until_idle();
  // The hidden window held only the newer acknowledgement.
  EXPECT_EQ(names(s.backend->delivered("mascot")), (Names{"words 1", "words 2", "ack 2", "card 3"}));
  EXPECT_EQ(names(s.backend->delivered("main")), (Names{"words 1", "ack 1", "words 2", "ack 2", "words 4"}));

  ASSERT_TRUE(s.app.window("mascot")->show());
  // No run of the backend in between: show() itself hands over the held events.
  EXPECT_EQ(names(s.backend->delivered("mascot")), (Names{"words 1", "words 2", "ack 2", "card 3", "words 4"}));
  // Shown again, nothing more is handed over; a window that goes drops what it held.
  ASSERT_TRUE(s.app.window("mascot")->hide());
  ASSERT_TRUE(s.app.window("mascot")->show());
  ASSERT_TRUE(s.app.window("main")->hide());
  ASSERT_TRUE(s.app.emit("words", "5"));
  s.backend->run_until_idle();
  // "main" is hidden and still holds "words 5" when it goes. The new window under the same label
  // must not get it, though the backend's record for that label still lists the earlier
  // deliveries.
  ASSERT_TRUE(s.app.window("main")->destroy());
  ASSERT_TRUE(s.app.create_window(spec("main", "index.html", true)));
  ASSERT_TRUE(s.app.emit("card", "6"));
  s.backend->run_until_idle();
  EXPECT_EQ(names(s.backend->delivered("main")), (Names{"words 1", "ack 1", "words 2", "ack 2", "words 4", "card 6"}));
  // The five above, then "words 5" and "card 6", both received while shown.
  EXPECT_EQ(names(s.backend->delivered("mascot")).size(), 7u);
}

TEST(Events, OfWhatWaitsForTheNextEventOnlyTheNewestOfEachNameIsHandedOver) {
  using Names = std::vector<std::string>;
  Shell s(holding());
  ASSERT_TRUE(s.app.window("main")->show());
  // For the shown window "ack 2" replaces "ack 1" and moves behind "beat 1", so "words 1" brings
  // out "beat 1", "ack 2". After it "ack 4" replaces "ack 3" in the same way and waits behind
  // "beat 2".
  for (const char* e : {"ack 1", "beat 1", "ack 2", "words 1", "ack 3", "beat 2", "ack 4"}) {
    const std::string text(e);
    ASSERT_TRUE(s.app.emit(text.substr(0, text.find(' ')), text.substr(text.find(' ') + 1)));
  }
  s.backend->run_until_idle();
  // The shown window gets the words at once, after the newest acknowledgement and beat before them.
  EXPECT_EQ(names(s.backend->delivered("main")), (Names{"beat 1", "ack 2", "words 1"}));
  EXPECT_EQ(names(s.backend->delivered("mascot")), Names{});

  ASSERT_TRUE(s.app.emit("card", "5"));
  s.backend->run_until_idle();
  EXPECT_EQ(names(s.backend->delivered("main")), (Names{"beat 1", "ack 2", "words 1", "beat 2", "ack 4", "card 5"}));
  // The hidden window held the words where they came, and of the rest only the newest of each.
  EXPECT_EQ(names(s.backend->delivered("mascot")), (Names{"words 1", "beat 2", "ack 4", "card 5"}));
}

TEST(MainThread, WaitingFormRunsInlineOnTheMainThreadAndWaitsElsewhere) {
  Shell s;
  // The test thread is the main thread here, so the answer is there without running the backend.
  auto inline_answer = s.app.run_on_main_wait([] { return 7; });
  ASSERT_TRUE(inline_answer);
  EXPECT_EQ(*inline_answer, 7);

  // The worker blocks until the main thread runs its function, so this thread must keep running
  // the backend until the flag is set; joining first would wait forever.
  std::atomic<bool> done{false};
  // Starts as an error, so a function that was never run cannot pass for a result.
  Result<std::string> from_worker = std::unexpected(std::string("not run"));
  std::thread t = spawn_named("vl-test-worker", [&] {
    from_worker = s.app.run_on_main_wait([&] { return std::string(s.app.on_main_thread() ? "main" : "other"); });
    done = true;
  });
  while (!done) s.backend->run_until_idle();
  t.join();
  ASSERT_TRUE(from_worker);
  EXPECT_EQ(*from_worker, "main");
}

TEST(ManagedState, AddedOnceAndFoundByType) {
  struct Counter {
    int n = 5;
  };
  Shell s;
  EXPECT_TRUE(s.app.manage<Counter>());
  s.app.state<Counter>().n = 9;
  // A second manage of the same type reports false and leaves the existing object alone, so n is
  // still 9 and not the default 5.
  EXPECT_FALSE(s.app.manage<Counter>());
  EXPECT_EQ(s.app.state<Counter>().n, 9);
  EXPECT_EQ(s.app.try_state<int>(), nullptr);
}

TEST(Build, PluginsInOrderAndAFailingStepStopsTheBuild) {
  std::vector<std::string> order;
  Builder b;
  b.plugin("one", [&](App&) -> Result<void> { order.push_back("one"); return {}; });
  // A plugin without a setup function still appears in the list of plugins but adds nothing to the
  // order.
  b.plugin("two");
  b.setup([&](App&) -> Result<void> { order.push_back("setup"); return {}; });
  Shell s(std::move(b));
  EXPECT_EQ(s.app.plugins(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(order, (std::vector<std::string>{"one", "setup"}));

  Builder failing;
  failing.setup([](App&) -> Result<void> { return std::unexpected("no mascot window"); });
  auto backend = std::make_unique<HeadlessBackend>();
  auto built = failing.build(std::move(backend), ShellContext{});
  ASSERT_FALSE(built);
  // The text from the failing step comes back unchanged as the build's error.
  EXPECT_EQ(built.error(), "no mascot window");
}

}  // namespace
}  // namespace vl::shell

namespace vl::shell {
namespace {

// The thread's name proves that the work ran in the blocking pool. An exception does not come out
// of get(); it turns into a fixed error, and its own text "boom" is lost.
TEST(Runtime, BlockingWorkAnswersItsValueOrThatItPanicked) {
  Runtime rt(1, 1);
  auto value = rt.spawn_blocking([] { return std::string(current_thread_name()); });
  auto thrown = rt.spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_EQ(value.get(), std::string("vl-blocking"));
  EXPECT_EQ(thrown.get(), std::unexpected(std::string("task panicked")));
}

}  // namespace
}  // namespace vl::shell
