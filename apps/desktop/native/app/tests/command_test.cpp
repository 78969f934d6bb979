/*
 * Sends named calls with JSON arguments through a command table and compares the whole answer,
 * success or error text, with the expected one. A call goes from the headless backend to the
 * builder's invoke handler and on to dispatch, which finds the row, turns the JSON into typed
 * arguments and runs the row's body. The echo body returns its input, so a wrongly read argument
 * shows up in the answer.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "vl/app/command.hpp"
#include "vl/shell/headless.hpp"

namespace vl::app {
namespace {

using shell::Answer;
using shell::App;

// The order must match kColours: the echo body prints the enumerator's number, so "red" has to
// come out as 0 and "green" as 1.
enum class Colour : std::uint8_t { red, green };
constexpr std::array<std::string_view, 2> kColours{"red", "green"};

std::expected<int, std::string> read_size(json::Value v) {
  // This text is answered behind the argument and command names, as the row with size "big" shows.
  if (v.kind() != json::Kind::uint) return std::unexpected(std::string("invalid type: expected struct Size"));
  return static_cast<int>(v.as_uint());
}

// Rows of every argument kind whose bodies answer what they were given.
std::span<const Command> table() {
  // Static because the returned span only points at the rows: a local vector would be gone before
  // dispatch reads them.
  static const std::vector<Command> rows = {
      command("echo", Runs::at_once,
              args(u64("n"), choice<Colour>("colour", kColours), optional(record("size", read_size)), any("rest")),
              [](App&, std::uint64_t n, Colour colour, std::optional<int> size, const JsonText& rest) {
                return shell::Result<JsonText>(JsonText{"[" + std::to_string(n) + "," +
                                                        std::to_string(static_cast<int>(colour)) + "," +
                                                        (size ? std::to_string(*size) : "null") + "," + rest.json + "]"});
              }),
      command("fails", Runs::at_once, args(), [](App&) { return shell::Result<void>(std::unexpected(std::string("no"))); }),
      command("on_worker", Runs::task, args(boolean("b")), [](App& app, bool b) { return shell::Result<bool>(b && !app.on_main_thread()); }),
      command("later", Runs::task_and_pool, args(text("t")), not_built),
  };
  return rows;
}

struct Fixture {
  shell::headless::HeadlessBackend* backend = nullptr;
  App app;
  Fixture() {
    auto b = std::make_unique<shell::headless::HeadlessBackend>();
    // Taken before the move below, which leaves b empty; the app owns the backend from then on.
    backend = b.get();
    shell::ShellContext ctx;
    shell::WindowSpec main;
    main.label = "main";
    ctx.config.windows.push_back(main);
    shell::Builder builder;
    builder.invoke_handler([](App& a, shell::Invocation& call) { return dispatch(table(), a, call); });
    app = *builder.build(std::move(b), std::move(ctx));
  }
  ~Fixture() { app.shutdown(); }
  Answer call(const std::string& name, std::string args) { return backend->call("main", name, std::move(args)); }
};

Answer err(std::string_view text) { return {false, shell::json_string(text)}; }

TEST(Command, ARowHandsItsTypedArgumentsToItsBodyAndAnswersWhatItReturns) {
  Fixture f;
  // A missing size and a null one both come out as null. With colour "blue" and no rest, the
  // answer names colour, the earlier argument. Without its argument, "later" complains about t and
  // not about the build, so arguments are read before the body runs.
  struct Row {
    const char* command;
    const char* args;
    Answer answer;
  } rows[] = {
      {"echo", R"({"n":7,"colour":"green","rest":{"a": [1, "x"]}})", {true, R"([7,1,null,{"a":[1,"x"]}])"}},
      {"echo", R"({"n":7,"colour":{"red":null},"size":3,"rest":null})", {true, "[7,0,3,null]"}},
      {"echo", R"({"n":7,"colour":"red","size":null,"rest":0})", {true, "[7,0,null,0]"}},
      {"echo", R"({"n":7,"colour":"red","size":"big","rest":0})",
       err("invalid args `size` for command `echo`: invalid type: expected struct Size")},
      {"echo", R"({"n":7,"colour":"blue"})",
       err("invalid args `colour` for command `echo`: unknown variant `blue`, expected `red` or `green`")},
      {"echo", R"({"n":7,"colour":"red"})", err("invalid args `rest` for command `echo`: command echo missing required key rest")},
      {"fails", "{}", err("no")},
      {"on_worker", R"({"b":true})", {true, "true"}},
      {"later", R"({"t":"x"})", err("not available in this build: later")},
      {"later", "{}", err("invalid args `t` for command `later`: command later missing required key t")},
      {"echoes", "{}", err("Command echoes not found")},
  };
  for (const Row& row : rows) EXPECT_EQ(f.call(row.command, row.args), row.answer) << row.command << " " << row.args;
}

}  // namespace
}  // namespace vl::app
