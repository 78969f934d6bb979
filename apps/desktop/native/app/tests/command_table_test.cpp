/*
 * Runs the assembled program on a headless shell with fake platform parts and calls its commands
 * as the main page would. The first test sends each command good and bad arguments and compares
 * the whole answer, so the error texts are fixed to the letter. The second stalls the device layer
 * and shows that waiting commands leave the runtime free for other tasks. Both keep a plain
 * pointer to the backend, which is taken before the backend is handed to the program and used only
 * until shutdown.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "vl/app/assemble.hpp"
#include "vl/app/command_table.hpp"
#include "vl/capture/fake/fake_layer.hpp"
#include "vl/platform/fake/fake_keep_awake.hpp"
#include "vl/platform/fake/fake_shortcuts.hpp"
#include "vl/shell/headless.hpp"

namespace vl::app {
namespace {

using capture::fake::StalledLayer;
using shell::Answer;
using shell::App;
using shell::Args;
using shell::Bytes;
using shell::headless::HeadlessBackend;

// An assembled program with one hidden window, `main`, from which `call` sends its commands. It is
// built in the constructor and shut down in the destructor, so a test that leaves early still
// stops it.
struct Fixture {
  HeadlessBackend* backend = nullptr;
  App app;

  Fixture() {
    auto b = std::make_unique<HeadlessBackend>();
    // Taken before the move below, which leaves `b` empty.
    backend = b.get();
    shell::ShellContext ctx;
    shell::WindowSpec main;
    main.label = "main";
    main.visible = false;
    ctx.config.windows.push_back(main);
    // With fakes here, and the other parts null or empty, the expected answers do not hang on the
    // devices of the machine that runs the test.
    Platform fakes{std::make_unique<capture::fake::FakeDeviceLayer>(), std::make_unique<platform::FakeKeepAwake>(),
                   std::make_unique<platform::FakeShortcuts>(), nullptr, {}, {}, nullptr, nullptr, nullptr};
    app = *assemble(std::move(fakes)).build(std::move(b), std::move(ctx));
  }
  ~Fixture() { app.shutdown(); }
  Answer call(const std::string& name, Args args) { return backend->call("main", name, std::move(args)); }
};

// Takes JSON text as it stands, so a text answer needs its own quotes: ok("\"denied\"") is a
// string, while ok("null") is the null value.
Answer ok(std::string json) { return {true, std::move(json)}; }
// Takes plain text and encodes it, so the rows can give error messages without JSON quoting.
Answer err(std::string text) { return {false, shell::json_string(text)}; }
// The answer of a command body that needs a running session. A row that expects it shows that the
// arguments were accepted, as a reading error would have been answered instead.
Answer idle() { return err("no lecture is recording"); }
Args j(std::string text) { return text; }
// A payload that is not JSON at all. Commands without arguments ignore it; the others must refuse
// it with the text from `bytes_used`.
Args bytes() { return Bytes{{1, 2, 3}}; }

// The common frame of the argument errors. For `on` and `main_full_bleed` it gives: invalid args
// `on` for command `main_full_bleed`: and then the reason.
std::string bad(std::string_view arg, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(arg) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}
// The command's name appears twice in the result, once in the frame and once in the reason. A JSON
// value that is not an object gives this error too: `catch_up` with [5] is told that windowMin is
// missing.
std::string missing(std::string_view arg, std::string_view command) {
  return bad(arg, command, "command " + std::string(command) + " missing required key " + std::string(arg));
}
// Set apart from a missing key, because here the payload's form is wrong and not its content.
std::string bytes_used(std::string_view arg, std::string_view command) {
  return bad(arg, command,
             "command " + std::string(command) + " expected a value for key " + std::string(arg) +
                 " but the IPC call used a bytes payload");
}

struct Row {
  const char* command;
  Args args;
  Answer answer;
};

// Every command's argument reading, and what its body answers while nothing records.
TEST(CommandTable, ReadsTheArgumentsOfEveryCommandWithTheFixedTexts) {
  // The numbers sit at the edges of their types. 300 is above 255, the largest u8, while 3 fits
  // and is refused by the command's body. 18446744073709551615 is the largest u64 and passes; one
  // more no longer fits a whole number and is reported as floating point. Where two arguments are
  // wrong, as with atMs 1.5 and useful "x", only the first is named. A variant may come as a
  // string or as a map with one key whose value is null, so "lecture" and {"discussion":null} are
  // both accepted.
  const Row rows[] = {
      // name selection: exact and case-sensitive
      {"Assist", j("{}"), err("Command Assist not found")},
      {"assist ", j("{}"), err("Command assist  not found")},
      {"smoke_record_secondss", j("{}"), err("Command smoke_record_secondss not found")},
      {"", j("{}"), err("Command  not found")},
      // commands without arguments ignore whatever they are given
      {"assist", j("{}"), idle()},
      {"assist", bytes(), idle()},
      {"suggest", j("[1,2]"), idle()},
      {"keep_going", j("null"), idle()},
      {"capture_stop", j("{}"), ok("null")},
      {"login_item_get", j("{}"), err("start at login is not available on this system")},
      {"microphones", j("{}"), ok("[]")},
      {"request_microphone", j("{}"), ok("\"denied\"")},
      {"request_system_audio", j("{}"), ok("\"granted\"")},
      {"mascot_hide", j("{}"), ok("null")},
      {"mascot_slide_end", j("{}"), err("the island was never up")},
      {"mascot_placement", j("{}"), ok("null")},
      {"panel_close", j("{}"), ok("null")},
      {"freeze_hide", j("{}"), ok("null")},
      {"smoke_record_seconds", j("{}"), ok("null")},
      {"smoke_record_seconds", bytes(), ok("null")},
      {"smoke_record_seconds", j("{\"seconds\":5}"), ok("null")},
      // u8
      {"catch_up", j("{}"), err(missing("windowMin", "catch_up"))},
      {"catch_up", j("[5]"), err(missing("windowMin", "catch_up"))},
      {"catch_up", bytes(), err(bytes_used("windowMin", "catch_up"))},
      {"catch_up", j(R"({"windowMin":"5"})"), err(bad("windowMin", "catch_up", "invalid type: string \"5\", expected u8"))},
      {"catch_up", j(R"({"windowMin":300})"), err(bad("windowMin", "catch_up", "invalid value: integer `300`, expected u8"))},
      {"catch_up", j(R"({"windowMin":-1})"), err(bad("windowMin", "catch_up", "invalid value: integer `-1`, expected u8"))},
      {"catch_up", j(R"({"windowMin":2.0})"), err(bad("windowMin", "catch_up", "invalid type: floating point `2.0`, expected u8"))},
      {"catch_up", j(R"({"windowMin":3})"), err("no 3-minute catch-up")},
      {"catch_up", j(R"({"windowMin":5})"), idle()},
      // one of given texts
      {"set_mode", j(R"({"mode":"lecture"})"), idle()},
      {"set_mode", j(R"({"mode":{"discussion":null}})"), idle()},
      {"set_mode", j(R"({"mode":"Lecture"})"), err(bad("mode", "set_mode", "unknown variant `Lecture`, expected `lecture` or `discussion`"))},
      // text
      {"pin_professor", j(R"({"segmentId":"s-1"})"), idle()},
      {"pin_professor", j(R"({"segmentId":5})"), err(bad("segmentId", "pin_professor", "invalid type: integer `5`, expected a string"))},
      {"pin_professor", j(R"({"segmentId":null})"), err(bad("segmentId", "pin_professor", "invalid type: null, expected a string"))},
      // u64, then bool; the first failing argument ends the reading
      {"card_feedback", j(R"({"atMs":18446744073709551615,"useful":true})"), idle()},
      {"card_feedback", j(R"({"atMs":-1})"), err(bad("atMs", "card_feedback", "invalid value: integer `-1`, expected u64"))},
      {"card_feedback", j(R"({"atMs":1.5,"useful":"x"})"), err(bad("atMs", "card_feedback", "invalid type: floating point `1.5`, expected u64"))},
      {"card_feedback", j(R"({"atMs":18446744073709551616})"), err(bad("atMs", "card_feedback", "invalid type: floating point `1.8446744073709552e19`, expected u64"))},
      {"card_feedback", j(R"({"atMs":5})"), err(missing("useful", "card_feedback"))},
      {"card_feedback", j(R"({"atMs":5,"useful":"yes"})"), err(bad("useful", "card_feedback", "invalid type: string \"yes\", expected a boolean"))},
      {"card_dismissed", j(R"({"atMs":5,"trigger":"question"})"), idle()},
      {"card_dismissed", j(R"({"atMs":5,"trigger":{"name":null}})"), idle()},
      {"card_dismissed", j(R"({"atMs":5,"trigger":"Name"})"), err(bad("trigger", "card_dismissed", "unknown variant `Name`, expected one of `name`, `question`, `assist`"))},
      {"card_dismissed", j(R"({"atMs":5,"trigger":{"name":1}})"), err(bad("trigger", "card_dismissed", "invalid type: integer `1`, expected unit"))},
      {"card_dismissed", j(R"({"atMs":5,"trigger":{"name":null,"assist":null}})"), err(bad("trigger", "card_dismissed", "invalid value: map, expected map with a single key"))},
      {"card_dismissed", j(R"({"atMs":5,"trigger":{"Name":null}})"), err(bad("trigger", "card_dismissed", "unknown variant `Name`, expected one of `name`, `question`, `assist`"))},
      {"card_dismissed", j(R"({"atMs":5,"trigger":null})"), err(bad("trigger", "card_dismissed", "invalid type: null, expected string or map"))},
      // records, read by their owners' readers
      {"capture_start", j("{}"), err(missing("options", "capture_start"))},
      {"capture_start", bytes(), err(bytes_used("options", "capture_start"))},
      {"capture_start", j(R"({"options":{"venue":"room"}})"), err(bad("options", "capture_start", "missing field `microphone`"))},
      {"keys_set", j("{}"), err(missing("keys", "keys_set"))},
      {"keys_set", j(R"({"keys":["Mod+Shift+Space"]})"), err("not a lecture key: ")},
      {"keys_set", j(R"({"keys":5})"), err(bad("keys", "keys_set", "invalid type: integer `5`, expected struct LectureKeys"))},
      {"keys_try", j(R"({"chord":1})"), err(bad("chord", "keys_try", "invalid type: integer `1`, expected a string"))},
      {"keys_try", j(R"({"chord":"Mod+F5"})"), ok("true")},
      {"keys_try", j(R"({"chord":"F5"})"), err("not a lecture key: F5")},
      // text, text; extra members are ignored
      {"secure_get", j(R"({"key":"a","value":"b"})"), err("Couldn't access platform storage: no secret store on this system")},
      {"secure_get", j("{}"), err(missing("key", "secure_get"))},
      {"secure_set", j(R"({"value":"v"})"), err(missing("key", "secure_set"))},
      {"secure_set", j(R"({"key":"a"})"), err(missing("value", "secure_set"))},
      {"secure_set", j(R"({"key":"a","value":"v"})"), err("Couldn't access platform storage: no secret store on this system")},
      {"secure_delete", j(R"({"key":"a"})"), err("Couldn't access platform storage: no secret store on this system")},
      {"login_item_set", j(R"({"on":"true"})"), err(bad("on", "login_item_set", "invalid type: string \"true\", expected a boolean"))},
      {"login_item_set", j(R"({"on":false})"), err("start at login is not available on this system")},
      // an optional record is none when missing or null
      {"mascot_show", j("{}"), err(missing("anchor", "mascot_show"))},
      {"mascot_show", j(R"({"anchor":"Top"})"), err(bad("anchor", "mascot_show", "unknown variant `Top`, expected `notch` or `top`"))},
      {"mascot_show", j(R"({"anchor":{"top":null}})"), err("the island's window was not placed")},
      {"mascot_show", j(R"({"anchor":"notch","spot":null})"), err("the island's window was not placed")},
      {"mascot_show", j(R"({"anchor":"notch","spot":"pill"})"), err(bad("spot", "mascot_show", "invalid type: string \"pill\", expected struct Spot"))},
      {"mascot_slide", j(R"({"dx":1})"), err(missing("dy", "mascot_slide"))},
      {"mascot_slide", j(R"({"dx":"1","dy":2})"), err(bad("dx", "mascot_slide", "invalid type: string \"1\", expected f64"))},
      {"mascot_slide", j(R"({"dx":-1.5,"dy":2})"), ok("null")},
      {"panel_open", j("{}"), ok("null")},
      {"panel_open", j(R"({"big":"wide"})"), ok("null")},
      {"panel_open", j(R"({"big":{"wide":null}})"), ok("null")},
      {"panel_open", j(R"({"big":"narrow"})"), err(bad("big", "panel_open", "data did not match any variant of untagged enum PageSize"))},
      {"panel_open", j(R"({"big":1})"), err(bad("big", "panel_open", "data did not match any variant of untagged enum PageSize"))},
      {"panel_fit", j(R"({"big":true})"), err(missing("body", "panel_fit"))},
      {"panel_fit", j(R"({"body":120,"big":false})"), ok("null")},
      // any
      {"freeze_show", j("{}"), err(missing("view", "freeze_show"))},
      {"freeze_show", j(R"({"view":{"a":[1,null]}})"), ok("null")},
      // the main window's own bodies
      {"main_show", j("{}"), ok("null")},
      {"main_hide", bytes(), ok("null")},
      {"main_layout", j(R"({"layout":"side"})"), ok("null")},
      {"main_layout", j(R"({"layout":"Side"})"), err(bad("layout", "main_layout", "unknown variant `Side`, expected one of `full`, `side`, `mini`"))},
      {"main_full_bleed", j(R"({"on":true})"), ok("null")},
      {"main_full_bleed", j(R"({"on":1})"), err(bad("on", "main_full_bleed", "invalid type: integer `1`, expected a boolean"))},
      {"main_fly_to_notch", j("{}"), ok("null")},
  };
  // One program serves all the rows in order, so whatever a command changes is still there for the
  // rows after it. A new row should not rely on a fresh start.
  Fixture f;
  std::set<std::string> seen;
  for (const auto& row : rows) {
    const Answer got = f.call(row.command, row.args);
    // The command and the JSON it answered are printed on failure, because the rows carry no other
    // label.
    EXPECT_EQ(got, row.answer) << row.command << " answered " << got.json;
    seen.insert(row.command);
  }
  // A command added to the table without a row fails here by name.
  for (const auto& c : command_table()) EXPECT_TRUE(seen.contains(std::string(c.name))) << c.name << " has no row";
  // The loop above looks only at what the table holds, so it would not notice a command listed
  // twice; the count does. It has to be changed along with the table.
  EXPECT_EQ(command_table().size(), 36u);
}

// The runtime's two workers also carry the live session: with the device layer stalled and the
// freeze window's main-thread work not yet run, every command that waits for them still leaves a
// worker free, and each answers once its work is done.
TEST(CommandTable, NoCommandHoldsAWorkerWhileItWaits) {
  // Until this promise is set, the stalled layer holds back the commands that wait on the devices.
  // The layer gets a shared future, so a single `set_value` releases every waiter.
  std::promise<void> go;
  auto b = std::make_unique<HeadlessBackend>();
  HeadlessBackend* backend = b.get();
  shell::ShellContext ctx;
  shell::WindowSpec main;
  main.label = "main";
  main.visible = false;
  ctx.config.windows.push_back(main);
  Platform fakes{std::make_unique<StalledLayer>(go.get_future().share()), std::make_unique<platform::FakeKeepAwake>(),
                 std::make_unique<platform::FakeShortcuts>(), nullptr, {}, {}, nullptr, nullptr, nullptr};
  // The runtime is passed in to fix the number of workers at two, whatever the default is. With
  // more workers, commands that each held one could go unnoticed.
  App app = *assemble(std::move(fakes)).build(std::move(b), std::move(ctx), std::make_shared<shell::Runtime>(2, 4));
  const std::string start =
      R"({"options":{"venue":"room","microphone":"built-in","sessionUrl":"ws://127.0.0.1:9/v1/session",)"
      R"("sessionToken":"T","lectureId":"L","sessionId":"S"}})";
  std::vector<std::future<Answer>> answers;
  // Four calls that wait on the device layer, twice the number of workers: if each kept its worker
  // while waiting, both would be taken and the task below could not run.
  for (const char* name : {"microphones", "request_microphone", "microphones", "request_microphone"}) {
    answers.push_back(backend->invoke("main", name, j("{}")));
  }
  // Gives `microphone` and the session's details, so the call is not turned away for the missing
  // field that the first test's row checks.
  answers.push_back(backend->invoke("main", "capture_start", j(start)));
  // These two need the main thread, which this test occupies itself, so their work can go on only
  // when the backend is run again while the answers are collected.
  answers.push_back(backend->invoke("main", "freeze_show", j(R"({"view":{"name":"Ann"}})")));
  answers.push_back(backend->invoke("main", "main_fly_to_notch", j("{}")));
  backend->run_until_idle();  // the calls reach the dispatcher, which hands each to a worker

  // Shared with the task, so the promise still exists if the wait below runs out and the task runs
  // only later.
  auto ran = std::make_shared<std::promise<void>>();
  auto other_task = ran->get_future();
  ASSERT_TRUE(app.runtime().spawn([ran] { ran->set_value(); }));
  // This must come before the layer is released: afterwards the commands would finish and free
  // their workers anyway, and the check would prove nothing. The limit of five seconds turns a
  // blocked runtime into a failure with a message, where a plain wait would hang.
  EXPECT_EQ(other_task.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "a task waited behind the commands";

  // From here on the device calls can finish. The answers are checked by their place in the
  // vector, which is the order of the calls: 0 to 3 for the devices, 4 for the capture, 5 for the
  // freeze window and 6 for the main window.
  go.set_value();
  EXPECT_EQ(backend->wait_for(answers[0]), ok("[]"));
  EXPECT_EQ(backend->wait_for(answers[1]), ok("\"denied\""));
  EXPECT_EQ(backend->wait_for(answers[2]), ok("[]"));
  EXPECT_EQ(backend->wait_for(answers[3]), ok("\"denied\""));
  // Only the failure is checked, not its text. What matters here is that the start is answered at
  // all once the layer moves again.
  EXPECT_FALSE(backend->wait_for(answers[4]).ok) << "no microphone to open";
  EXPECT_EQ(backend->wait_for(answers[5]), ok("null"));
  EXPECT_EQ(backend->wait_for(answers[6]), ok("null"));
  // Comes after the last use of `backend`. This test builds its program without the fixture, so it
  // has to shut it down itself.
  app.shutdown();
}

}  // namespace
}  // namespace vl::app
