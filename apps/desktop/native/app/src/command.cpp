/*
 * Runs a command named by an IPC call and answers it with JSON text. An Arg pairs a key with the
 * reader for its type, CallArgs parses the argument text once and looks keys up in it, and the
 * answer overloads turn a Result into an ok or a fail. dispatch finds the command in a table, then
 * either runs it on the caller's thread or moves the whole call into a spawned task.
 */
#include "vl/app/command.hpp"

#include "vl/json/reader.hpp"
#include "vl/shell/json_text.hpp"

namespace vl::app {

using shell::App;
using shell::Responder;

Arg<std::string> text(std::string_view name) { return {name, json::read_text}; }
Arg<bool> boolean(std::string_view name) { return {name, json::read_bool}; }
Arg<std::uint8_t> u8(std::string_view name) { return {name, json::read_u8}; }
Arg<std::uint64_t> u64(std::string_view name) { return {name, json::read_u64}; }
Arg<double> f64(std::string_view name) { return {name, json::read_f64}; }
// Accepts a value of any kind and keeps it as compact JSON text, so the body does not depend on
// the parsed document.
Arg<JsonText> any(std::string_view name) {
  return {name, [](json::Value v, JsonText& out) -> json::Status {
            out.json = shell::compact_json(v);
            return {};
          }};
}

void answer(Responder& r, const shell::Result<void>& result) {
  if (!result) return r.fail(result.error());
  r.ok_null();
}

void answer(Responder& r, const shell::Result<bool>& result) {
  if (!result) return r.fail(result.error());
  r.ok(*result ? "true" : "false");
}

void answer(Responder& r, const shell::Result<JsonText>& result) {
  if (!result) return r.fail(result.error());
  r.ok(result->json);
}

namespace detail {

// Refuses nothing itself: text that is not a JSON object leaves doc_ empty, and find then reports
// the first required key as missing.
CallArgs::CallArgs(std::string_view command, const shell::Args& args) : command_(command) {
  const auto* text = std::get_if<std::string>(&args);
  bytes_ = text == nullptr;
  if (!text) return;
  if (auto read = json::read(*text); read && read->root().kind() == json::Kind::object) doc_ = std::move(*read);
}

std::expected<std::optional<json::Value>, std::string> CallArgs::find(std::string_view name, bool optional) const {
  // Checked before optional, so a bytes payload is refused even for a key that may be absent.
  if (bytes_) {
    return std::unexpected(refusal(name, "command " + std::string(command_) + " expected a value for key " +
                                             std::string(name) + " but the IPC call used a bytes payload"));
  }
  std::optional<json::Value> value;
  if (doc_) {
    // Runs to the end without a break so that the last of several equal keys wins:
    // {"on":true,"on":false} gives false.
    for (auto [key, v] : doc_->root().members()) {
      if (key == name) value = v;
    }
  }
  // Null counts as absent for an optional key only; for a required key it goes on to the reader.
  if (optional && (!value || value->is_null())) return std::nullopt;
  if (!value) {
    return std::unexpected(
        refusal(name, "command " + std::string(command_) + " missing required key " + std::string(name)));
  }
  return value;
}

std::string CallArgs::refusal(std::string_view name, std::string_view reason) const {
  std::string out = "invalid args `";
  out += name;
  out += "` for command `";
  out += command_;
  out += "`: ";
  out += reason;
  return out;
}

}  // namespace detail

// The result points into the table, and dispatch hands it to a task, so the table must outlive the
// tasks.
const Command* find_command(std::span<const Command> table, std::string_view name) {
  for (const auto& c : table) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// On false the call is untouched and its responder still usable; on true the responder has been
// moved away.
bool dispatch(std::span<const Command> table, App& app, shell::Invocation& call) {
  const Command* command = find_command(table, call.name);
  if (!command) return false;
  if (command->runs == Runs::at_once) {
    command->run(app, call.args, std::move(call.responder));
    return true;
  }
  // The task owns the call from here: it reads the arguments, runs the body and answers. It lets go
  // of its App before it answers, so a caller that waits for the answer may end the App.
  app.runtime().spawn([command, app, args = std::move(call.args), r = std::move(call.responder)]() mutable {
    // Such a body keeps the real responder and may answer after run has returned.
    if (command->answers_later) return command->run(app, args, std::move(r));
    std::optional<shell::Answer> answer;
    // This responder writes to a local of the task, so the body has to answer before run returns;
    // the answer is read right after.
    command->run(app, args, Responder([&answer](shell::Answer a) { answer = std::move(a); }));
    app = App();
    if (answer->ok) {
      r.ok(std::move(answer->json));
    } else {
      r.err(std::move(answer->json));
    }
  });
  return true;
}

}  // namespace vl::app
