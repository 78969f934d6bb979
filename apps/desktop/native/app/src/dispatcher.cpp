/*
 * Checks calls against a fixed table of command specs and runs the bodies that have been connected
 * to them by name. dispatch finds the spec and picks the thread, and run turns the JSON arguments
 * into typed values through read_args before it calls the body with the responder. Bodies and
 * record readers are held in two maps filled by connect and connect_record. Connect them before
 * the first dispatch, because run reads the maps without a lock, also from spawned tasks.
 */
#include "vl/app/dispatcher.hpp"

#include <array>
#include <memory>

#include "vl/app/main_window.hpp"
#include "vl/json/convert.hpp"
#include "vl/json/reader.hpp"
#include "vl/shell/json_text.hpp"

namespace vl::app {

using shell::App;
using shell::Responder;

namespace {

using K = ArgKind;

// A parsed choice is stored as a view into one of these lists, so they must live as long as the
// program.
constexpr std::array<std::string_view, 2> kModes{"lecture", "discussion"};
constexpr std::array<std::string_view, 3> kTriggers{"name", "question", "assist"};
constexpr std::array<std::string_view, 2> kAnchors{"notch", "top"};
constexpr std::array<std::string_view, 3> kLayouts{"full", "side", "mini"};

constexpr ArgSpec kCatchUp[] = {{"windowMin", K::u8}};
constexpr ArgSpec kSetMode[] = {{"mode", K::choice, kModes}};
constexpr ArgSpec kPin[] = {{"segmentId", K::text}};
constexpr ArgSpec kFeedback[] = {{"atMs", K::u64}, {"useful", K::boolean}};
constexpr ArgSpec kDismissed[] = {{"atMs", K::u64}, {"trigger", K::choice, kTriggers}};
// The record name is the key under which connect_record registers the reader, so the two spellings
// must agree.
constexpr ArgSpec kCaptureStart[] = {{"options", K::record, {}, "CaptureOptions"}};
constexpr ArgSpec kKeysSet[] = {{"keys", K::record, {}, "LectureKeys"}};
constexpr ArgSpec kChord[] = {{"chord", K::text}};
constexpr ArgSpec kKey[] = {{"key", K::text}};
constexpr ArgSpec kKeyValue[] = {{"key", K::text}, {"value", K::text}};
constexpr ArgSpec kOn[] = {{"on", K::boolean}};
// The closing true makes an argument optional; spot may be absent or null, while anchor is
// required.
constexpr ArgSpec kMascotShow[] = {{"anchor", K::choice, kAnchors}, {"spot", K::record, {}, "Spot", true}};
constexpr ArgSpec kSlide[] = {{"dx", K::f64}, {"dy", K::f64}};
constexpr ArgSpec kPanelOpen[] = {{"big", K::record, {}, "PageSize", true}};
constexpr ArgSpec kPanelFit[] = {{"body", K::f64}, {"big", K::record, {}, "PageSize", true}};
constexpr ArgSpec kView[] = {{"view", K::any}};
constexpr ArgSpec kLayout[] = {{"layout", K::choice, kLayouts}};

// Empty braces in the second place mean that the command takes no arguments. A name listed here
// without a connected body is still a known command, and calling it fails with the not-available
// message.
constexpr CommandSpec kCommands[] = {
    {"assist", {}, Runs::at_once},
    {"suggest", {}, Runs::at_once},
    {"keep_going", {}, Runs::at_once},
    {"catch_up", kCatchUp, Runs::at_once},
    {"set_mode", kSetMode, Runs::at_once},
    {"pin_professor", kPin, Runs::at_once},
    {"card_feedback", kFeedback, Runs::at_once},
    {"card_dismissed", kDismissed, Runs::at_once},
    {"capture_start", kCaptureStart, Runs::task_and_pool},
    {"capture_stop", {}, Runs::at_once},
    {"keys_set", kKeysSet, Runs::at_once},
    {"keys_try", kChord, Runs::at_once},
    {"secure_get", kKey, Runs::at_once},
    {"secure_set", kKeyValue, Runs::at_once},
    {"secure_delete", kKey, Runs::at_once},
    {"login_item_get", {}, Runs::task},
    {"login_item_set", kOn, Runs::task},
    {"microphones", {}, Runs::task_and_pool},
    {"request_microphone", {}, Runs::task_and_pool},
    {"request_system_audio", {}, Runs::task},
    {"smoke_record_seconds", {}, Runs::at_once},
    {"mascot_show", kMascotShow, Runs::at_once},
    {"mascot_hide", {}, Runs::at_once},
    {"mascot_slide", kSlide, Runs::at_once},
    {"mascot_slide_end", {}, Runs::at_once},
    {"mascot_placement", {}, Runs::at_once},
    {"panel_open", kPanelOpen, Runs::at_once},
    {"panel_fit", kPanelFit, Runs::at_once},
    {"panel_close", {}, Runs::at_once},
    {"freeze_show", kView, Runs::task},
    {"freeze_hide", {}, Runs::at_once},
    {"main_show", {}, Runs::at_once},
    {"main_hide", {}, Runs::at_once},
    {"main_layout", kLayout, Runs::at_once},
    {"main_full_bleed", kOn, Runs::at_once},
    {"main_fly_to_notch", {}, Runs::task},
};

// The lengths of the shortest and longest names in kCommands: assist has 6 characters,
// smoke_record_seconds has 20. A command outside this range would not be found until the bounds
// are moved.
constexpr std::size_t kShortest = 6;
constexpr std::size_t kLongest = 20;

json::Status read_u64(json::Value v, std::uint64_t& out) {
  if (v.kind() == json::Kind::uint) {
    out = v.as_uint();
    return {};
  }
  // An integer of the signed kind, such as -1, has the right type but a wrong value, so its
  // message differs from the one for a string or an object.
  if (v.kind() == json::Kind::sint) return std::unexpected(json::invalid_value(json::describe(v), "u64"));
  return std::unexpected(json::invalid_type(v, "u64"));
}

// `big` of the panel commands: false (or absent, or null) is kind 0, true kind 1, "wide" kind 2.
std::expected<std::any, std::string> read_page_size(json::Value v) {
  // The cast fixes the type inside the any: a body has to take it out as std::uint8_t, since
  // any_cast does not convert from int.
  if (v.kind() == json::Kind::boolean) return std::any(static_cast<std::uint8_t>(v.as_bool() ? 1 : 0));
  constexpr std::array<std::string_view, 1> wide{"wide"};
  if (json::read_enum_index(v, wide, json::UnitForm::null_only)) return std::any(static_cast<std::uint8_t>(2));
  return std::unexpected(std::string("data did not match any variant of untagged enum PageSize"));
}

std::string refusal(std::string_view arg, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out += arg;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
  // Turns away names of impossible length before any text is compared.
  if (name.size() < kShortest || name.size() > kLongest) return nullptr;
  for (const auto& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The string must already be JSON text, since it goes to ok without being quoted or escaped here.
void answer(Responder& r, const shell::Result<std::string>& result) {
  if (result) {
    r.ok(*result);
  } else {
    r.fail(result.error());
  }
}

void answer(Responder& r, const shell::Result<void>& result) {
  if (result) {
    r.ok_null();
  } else {
    r.fail(result.error());
  }
}

// Connects the bodies that need nothing beyond the App and the main window functions, and the
// reader for PageSize. Other commands and records are connected from outside through the same two
// methods.
Dispatcher::Dispatcher() {
  connect_record("PageSize", read_page_size);
  connect("smoke_record_seconds", [](App&, const CallArgs&, Responder r) { r.ok_null(); });
  connect("main_show", [](App& app, const CallArgs&, Responder r) { answer(r, show_main(app)); });
  connect("main_hide", [](App& app, const CallArgs&, Responder r) { answer(r, hide_main(app)); });
  connect("main_fly_to_notch", [](App& app, const CallArgs&, Responder r) { answer(r, fly_to_notch(app)); });
  connect("main_layout", [](App& app, const CallArgs& a, Responder r) {
    const std::string_view name = a.choice(0);
    // read_args lets through only the names in kLayouts, so what is neither side nor mini is full.
    MainLayout layout = name == "side" ? MainLayout::side : name == "mini" ? MainLayout::mini : MainLayout::full;
    answer(r, main_layout(app, layout));
  });
  connect("main_full_bleed", [](App& app, const CallArgs& a, Responder r) { answer(r, main_full_bleed(app, a.boolean(0))); });
}

// Connecting a name again replaces the earlier body.
void Dispatcher::connect(std::string_view command, Body body) { bodies_.insert_or_assign(std::string(command), std::move(body)); }

void Dispatcher::connect_record(std::string_view record, RecordReader reader) {
  readers_.insert_or_assign(std::string(record), std::move(reader));
}

// Returns one value for each spec, in the same order, so a body reads its arguments by position.
// The first argument that fails ends the reading, and its message names the argument and the
// command.
std::expected<CallArgs, std::string> Dispatcher::read_args(const CommandSpec& command, const shell::Args& args) const {
  CallArgs out;
  out.values.resize(command.args.size());
  // A command without arguments does not look at the payload, so bytes or broken JSON do not make
  // it fail.
  if (command.args.empty()) return out;
  const auto* text = std::get_if<std::string>(&args);
  std::optional<json::Document> doc;
  if (text) {
    if (auto read = json::read(*text)) doc = std::move(*read);
  }
  // Text that does not parse, or is not an object, is not an error of its own; it shows up below
  // as a missing required key.
  const bool object = doc && doc->root().kind() == json::Kind::object;
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    const ArgSpec& spec = command.args[i];
    if (!text) {
      return std::unexpected(refusal(spec.name, command.name,
                                     "command " + std::string(command.name) + " expected a value for key " +
                                         std::string(spec.name) + " but the IPC call used a bytes payload"));
    }
    std::optional<json::Value> value;
    if (object) {
      // A key written twice keeps its last value, as the page's own JSON objects do.
      for (auto [key, v] : doc->root().members()) {
        if (key == spec.name) value = v;
      }
    }
    // The slot stays as resize made it, which is how a body can tell that the argument was absent.
    // Null for a required argument goes on to its reader.
    if (spec.optional && (!value || value->is_null())) continue;
    if (!value) {
      return std::unexpected(refusal(spec.name, command.name,
                                     "command " + std::string(command.name) + " missing required key " + std::string(spec.name)));
    }
    // Starts out as success, so the cases that cannot fail leave it alone.
    json::Status ok;
    // emplace sets the slot's type before the reader fills it. If the reader fails, the
    // half-filled list is dropped with the return below.
    ArgValue& slot = out.values[i];
    switch (spec.kind) {
      case K::text: ok = json::read_text(*value, slot.emplace<std::string>()); break;
      case K::boolean: ok = json::read_bool(*value, slot.emplace<bool>()); break;
      case K::u8: ok = json::read_u8(*value, slot.emplace<std::uint8_t>()); break;
      case K::u64: ok = read_u64(*value, slot.emplace<std::uint64_t>()); break;
      case K::f64: ok = json::read_f64(*value, slot.emplace<double>()); break;
      case K::choice: {
        auto index = json::read_enum_index(*value, spec.choices, json::UnitForm::null_only);
        if (index) {
          // Stores the view from the spec's list and not one from the document, which is gone when
          // this function returns.
          slot = spec.choices[*index];
        } else {
          ok = std::unexpected(std::move(index.error()));
        }
        break;
      }
      case K::record: {
        auto reader = readers_.find(spec.record);
        if (reader == readers_.end()) {
          // Until the record's owner connects its reader, the value is kept as it stands.
          slot = AnyJson{shell::compact_json(*value)};
          break;
        }
        auto record = reader->second(*value);
        if (record) {
          slot = std::move(*record);
        } else {
          ok = std::unexpected(std::move(record.error()));
        }
        break;
      }
      case K::any: slot = AnyJson{shell::compact_json(*value)}; break;
    }
    if (!ok) return std::unexpected(refusal(spec.name, command.name, ok.error()));
  }
  return out;
}

// Arguments are read before the body is looked up, so a call with bad arguments gets that error
// even when the command has no body.
void Dispatcher::run(App& app, const CommandSpec& command, const shell::Args& args, Responder r) const {
  auto read = read_args(command, args);
  if (!read) {
    r.fail(read.error());
    return;
  }
  auto body = bodies_.find(command.name);
  if (body == bodies_.end()) {
    r.fail(kNotAvailable + std::string(command.name));
    return;
  }
  // From here the body owns the responder and has to answer, at once or later.
  body->second(app, *read, std::move(r));
}

// Returns false for an unknown name and leaves the call as it was, so the caller can still answer
// it.
bool Dispatcher::dispatch(App& app, shell::Invocation& call) const {
  const CommandSpec* command = find_command(call.name);
  if (!command) return false;
  if (command->runs == Runs::at_once) {
    run(app, *command, call.args, std::move(call.responder));
    return true;
  }
  // The task owns the call from here: it reads the arguments, runs the body and answers. A body with
  // slow work hands it to the blocking pool itself (App::runtime().spawn_blocking) and waits there.
  app.runtime().spawn([this, app, command, args = std::move(call.args), r = std::move(call.responder)]() mutable {
    // The task holds this and command as plain pointers: the spec lives in a constant table, but
    // the Dispatcher must outlive the tasks it has started.
    run(app, *command, args, std::move(r));
  });
  return true;
}

}  // namespace vl::app
