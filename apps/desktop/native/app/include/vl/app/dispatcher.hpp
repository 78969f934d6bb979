#pragma once
// The command dispatcher: the program's 36 page commands by name, their arguments read in table
// order with the fixed texts, each body run at once, as a task, or as a task with blocking work, and
// every call answered exactly once.
//
// Bodies are connected by the parts of the program that own them, one line each:
//   dispatcher.connect("assist", [](App& app, const CallArgs&, Responder r) { ... });
//   dispatcher.connect_record("CaptureOptions", read_capture_options);
// A command whose body is not connected reads its arguments and then answers
// "not available in this build: {name}".
//
// Threading: connect and connect_record during start-up only. dispatch runs on the main thread;
// task bodies run on the runtime's workers and may answer from there.

#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vl/json/value.hpp"
#include "vl/shell/shell.hpp"

namespace vl::app {

enum class Runs : std::uint8_t { at_once, task, task_and_pool };
enum class ArgKind : std::uint8_t { text, boolean, u8, u64, f64, choice, record, any };

struct ArgSpec {
  std::string_view name;
  ArgKind kind;
  std::span<const std::string_view> choices = {};  // for ArgKind::choice
  std::string_view record = {};                    // for ArgKind::record: the record's reader
  bool optional = false;                           // none when missing or null
};

struct CommandSpec {
  std::string_view name;
  std::span<const ArgSpec> args;
  Runs runs;
};

// The 36 commands in table order.
std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

// The JSON text of a value, compact.
struct AnyJson {
  std::string json;
};
using ArgValue = std::variant<std::monostate, std::string, bool, std::uint8_t, std::uint64_t, double,
                              std::string_view /* choice */, std::any /* record */, AnyJson>;

// The arguments of one call, read; index i is the command's i-th argument.
class CallArgs {
 public:
  const std::string& text(std::size_t i) const { return std::get<std::string>(values[i]); }
  bool boolean(std::size_t i) const { return std::get<bool>(values[i]); }
  std::uint8_t u8(std::size_t i) const { return std::get<std::uint8_t>(values[i]); }
  std::uint64_t u64(std::size_t i) const { return std::get<std::uint64_t>(values[i]); }
  double f64(std::size_t i) const { return std::get<double>(values[i]); }
  std::string_view choice(std::size_t i) const { return std::get<std::string_view>(values[i]); }
  // The record as its reader made it; none when an optional record was absent.
  template <class T>
  const T* record(std::size_t i) const {
    const auto* a = std::get_if<std::any>(&values[i]);
    return a ? std::any_cast<T>(a) : nullptr;
  }
  const std::string& json(std::size_t i) const { return std::get<AnyJson>(values[i]).json; }
  bool present(std::size_t i) const { return !std::holds_alternative<std::monostate>(values[i]); }

  std::vector<ArgValue> values;
};

using Body = std::function<void(shell::App&, const CallArgs&, shell::Responder)>;
// Reads a record from its JSON value; the error is the reason ("invalid type: ..., expected struct X").
using RecordReader = std::function<std::expected<std::any, std::string>(json::Value)>;

// Answers `r` with `result`: its JSON text, or its error text.
void answer(shell::Responder& r, const shell::Result<std::string>& result);
// Answers null, or the error text.
void answer(shell::Responder& r, const shell::Result<void>& result);

inline constexpr const char* kNotAvailable = "not available in this build: ";

class Dispatcher {
 public:
  // The bodies of this program part are connected: smoke_record_seconds and the main window's.
  Dispatcher();

  void connect(std::string_view command, Body body);
  void connect_record(std::string_view record, RecordReader reader);

  // True when `call` names one of the 36 commands; the call is then answered (now or by its task).
  // False leaves the call unanswered for the shell's "Command {} not found".
  bool dispatch(shell::App& app, shell::Invocation& call) const;

  // The arguments of `command`, or the whole refusal text "invalid args `..` for command `..`: ..".
  std::expected<CallArgs, std::string> read_args(const CommandSpec& command, const shell::Args& args) const;

 private:
  void run(shell::App& app, const CommandSpec& command, const shell::Args& args, shell::Responder r) const;

  std::map<std::string, Body, std::less<>> bodies_;
  std::map<std::string, RecordReader, std::less<>> readers_;
};

}  // namespace vl::app
