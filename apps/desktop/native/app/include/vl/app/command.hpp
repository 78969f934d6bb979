#pragma once
// A page command as one row of a table: its name, how it runs, its arguments (JSON name and reader,
// read in order) and its typed body. The row reads a call's arguments with the fixed refusal texts,
// hands the values to the body and answers the call exactly once with what the body returns:
//
//   command("catch_up", Runs::at_once, args(u8("windowMin")),
//           [](App& app, std::uint8_t window) { return catch_up(app, window); })
//
// A body answers Result<void> (null), Result<bool> or Result<JsonText>; an error is the answer's
// text. A row whose body is `not_built` reads its arguments and then answers
// "not available in this build: {name}".
//
// A body wrapped in `later` answers from wherever its work ends: it is given the call's responder
// after the App and answers it exactly once.
//
//   command("microphones", Runs::task_and_pool, args(),
//           later([](App& app, shell::Responder r) { list_microphones(app, std::move(r)); }))
//
// Threading: dispatch runs on the main thread. A task row reads its arguments and runs its body on
// the runtime's workers. The workers also carry the live session, so no body waits on them: one
// with slow work hands it to the blocking pool (shell::run_blocking), one with main-thread
// work posts it, and both answer later from there.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "vl/json/convert.hpp"
#include "vl/json/value.hpp"
#include "vl/shell/shell.hpp"

namespace vl::app {

enum class Runs : std::uint8_t { at_once, task, task_and_pool };

// One argument: its JSON member name and how its value becomes a T. An optional argument is none
// when the member is missing or null.
template <class T>
struct Arg {
  std::string_view name;
  std::function<json::Status(json::Value, T&)> read;
  bool optional = false;
};

// A JSON value kept as its compact text.
struct JsonText {
  std::string json;
};

Arg<std::string> text(std::string_view name);
Arg<bool> boolean(std::string_view name);
Arg<std::uint8_t> u8(std::string_view name);
Arg<std::uint64_t> u64(std::string_view name);
Arg<double> f64(std::string_view name);
Arg<JsonText> any(std::string_view name);

// One of `names` (case-sensitive), or the object whose only member is one of them with value null.
template <class E>
requires std::is_enum_v<E> Arg<E> choice(std::string_view name, std::span<const std::string_view> names) {
  return {name, [names](json::Value v, E& out) { return json::read_enum(v, out, names, json::UnitForm::null_only); }};
}

// A record read by its owner's reader; the reader's error is the refusal's reason.
template <class T>
Arg<T> record(std::string_view name, std::expected<T, std::string> (*read)(json::Value)) {
  return {name, [read](json::Value v, T& out) -> json::Status {
            auto made = read(v);
            if (!made) return std::unexpected(std::move(made.error()));
            out = std::move(*made);
            return {};
          }};
}

template <class T>
Arg<std::optional<T>> optional(Arg<T> arg) {
  return {arg.name, [read = std::move(arg.read)](json::Value v, std::optional<T>& out) { return read(v, out.emplace()); },
          true};
}

template <class... T>
std::tuple<Arg<T>...> args(Arg<T>... a) {
  return {std::move(a)...};
}

inline constexpr const char* kNotAvailable = "not available in this build: ";

struct NotBuilt {};
inline constexpr NotBuilt not_built;

template <class F>
struct Later {
  F body;
};
template <class F>
Later<F> later(F body) {
  return {std::move(body)};
}
template <class B>
inline constexpr bool is_later = false;
template <class F>
inline constexpr bool is_later<Later<F>> = true;

void answer(shell::Responder& r, const shell::Result<void>& result);
void answer(shell::Responder& r, const shell::Result<bool>& result);
void answer(shell::Responder& r, const shell::Result<JsonText>& result);

struct Command {
  std::string_view name;
  Runs runs;
  bool answers_later = false;  // the body keeps the responder and answers from its own work
  // Reads the arguments from the call's and runs the body; answers the responder exactly once.
  std::function<void(shell::App&, const shell::Args&, shell::Responder)> run;
};

namespace detail {

// The call's arguments object, read once; a member given twice keeps its last value.
class CallArgs {
 public:
  CallArgs(std::string_view command, const shell::Args& args);
  // The value of argument `name`; none when an optional argument is missing or null. The error is the
  // whole refusal text.
  std::expected<std::optional<json::Value>, std::string> find(std::string_view name, bool optional) const;
  std::string refusal(std::string_view name, std::string_view reason) const;

 private:
  std::string_view command_;
  bool bytes_ = false;
  std::optional<json::Document> doc_;
};

template <class T>
bool read_one(const CallArgs& call, const Arg<T>& arg, T& out, std::string& error) {
  auto value = call.find(arg.name, arg.optional);
  if (!value) {
    error = std::move(value.error());
    return false;
  }
  if (!*value) return true;
  if (auto ok = arg.read(**value, out); !ok) {
    error = call.refusal(arg.name, ok.error());
    return false;
  }
  return true;
}

// Every argument in order; the first failure ends the reading.
template <class... T, std::size_t... I>
std::expected<std::tuple<T...>, std::string> read_all(std::string_view command, const std::tuple<Arg<T>...>& specs,
                                                      const shell::Args& raw, std::index_sequence<I...>) {
  std::tuple<T...> values;
  if constexpr (sizeof...(T) > 0) {
    const CallArgs call(command, raw);
    std::string error;
    if (!(read_one(call, std::get<I>(specs), std::get<I>(values), error) && ...)) return std::unexpected(std::move(error));
  }
  return values;
}

}  // namespace detail

// A row of the table. `body` is called with the App and the arguments' values in order.
template <class Body, class... T>
Command command(std::string_view name, Runs runs, std::tuple<Arg<T>...> specs, Body body) {
  return {name, runs, is_later<Body>,
          [name, specs = std::move(specs), body = std::move(body)](shell::App& app, const shell::Args& raw,
                                                                   shell::Responder r) {
            auto values = detail::read_all(name, specs, raw, std::index_sequence_for<T...>{});
            if (!values) return r.fail(values.error());
            if constexpr (std::is_same_v<Body, NotBuilt>) {
              r.fail(kNotAvailable + std::string(name));
            } else if constexpr (is_later<Body>) {
              std::apply([&](auto&... v) { body.body(app, std::move(r), std::move(v)...); }, *values);
            } else {
              answer(r, std::apply([&](auto&... v) { return body(app, std::move(v)...); }, *values));
            }
          }};
}

const Command* find_command(std::span<const Command> table, std::string_view name);

// True when `call` names a row of `table`; the call is then answered (now or by its task). False
// leaves the call unanswered for the shell's "Command {} not found". The table outlives the tasks.
bool dispatch(std::span<const Command> table, shell::App& app, shell::Invocation& call);

}  // namespace vl::app
