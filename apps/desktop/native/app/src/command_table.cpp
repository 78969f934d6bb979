/*
 * Builds the table that ties each command name to its arguments, to where it runs and to the
 * function that does the work. Most entries are thin lambdas that fetch shared state from the App
 * through capture or wiring and forward their typed arguments. Bodies wrapped in later take the
 * Responder and answer it themselves, from a callback or from the blocking pool. The table is
 * built on first use and then handed out as a span.
 */
#include "vl/app/command_table.hpp"

#include <array>
#include <memory>
#include <vector>

#include "recorder_wiring.hpp"
#include "vl/app/main_window.hpp"
#include "vl/app/services.hpp"
#include "vl/commands/microphones.hpp"
#include "vl/commands/session_commands.hpp"
#include "vl/mascot/freeze.hpp"
#include "vl/mascot/setup.hpp"
#include "vl/protocol/enums.hpp"
#include "vl/recorder/options.hpp"
#include "vl/shell/run_blocking.hpp"

namespace vl::app {

using shell::App;

namespace {

// The island's two anchors (the `anchor` of mascot_show).
constexpr std::array<std::string_view, 2> kAnchorNames{"notch", "top"};

// `big` of the panel commands: false, true, or "wide" (also as {"wide": null}).
enum class PageSize : std::uint8_t { normal, big, wide };
// A list of one name, so a successful read can mean nothing but wide and the index itself is not
// needed.
constexpr std::array<std::string_view, 1> kWide{"wide"};

// Tries the boolean first and then the name: true gives big, "wide" gives wide, and "huge" is
// refused. The reader's own error is dropped in favour of one fixed text that covers both forms.
std::expected<PageSize, std::string> read_page_size(json::Value v) {
  if (v.kind() == json::Kind::boolean) return v.as_bool() ? PageSize::big : PageSize::normal;
  if (json::read_enum_index(v, kWide, json::UnitForm::null_only)) return PageSize::wide;
  return std::unexpected(std::string("data did not match any variant of untagged enum PageSize"));
}

// The island's panel kind for a `big` argument; absent is the normal panel.
std::uint8_t panel_kind_of(std::optional<PageSize> big) { return static_cast<std::uint8_t>(big.value_or(PageSize::normal)); }

// Marks a string that already holds JSON as JsonText, so that the JsonText overload of answer
// sends it on as it stands. An error passes through unchanged.
shell::Result<JsonText> as_json(shell::Result<std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return JsonText{std::move(*r)};
}

// The freeze window's work runs on the main thread, which answers the call.
void show_freeze(App& app, shell::Responder r, JsonText view) {
  // The responder moves into the callback, so the answer is sent when freeze_show reports its
  // result, not when this function returns. That is why the table wraps it in later.
  mascot::freeze_show(app, std::move(view.json), [r = std::move(r)](shell::Result<void> shown) mutable { answer(r, shown); });
}

// The whole start runs on the blocking pool (its device work, then its wait for the install on the
// main thread) and answers from there; the App is let go before the answer.
void start_capture(App& app, shell::Responder r, recorder::CaptureOptions options) {
  // The first function does the work and its result is passed to the second, which answers. The
  // options and the responder are moved in, because start_capture returns without waiting for
  // either.
  shell::run_blocking(app.runtime(), 
      [app, options = std::move(options)]() mutable {
        // Looked up inside the pool's work, while the captured App is still held; the reference is
        // not used after the App is let go below.
        auto& w = wiring(app);
        auto started = recorder::start_capture_command(w.host, capture(app), w.services, std::move(options));
        app = App();
        return started;
      },
      [r = std::move(r)](std::expected<std::expected<void, std::string>, std::string> ran) mutable {
        // There are two layers of result: the outer error comes from running the work on the pool,
        // the inner one from the start itself. Both reach the page as a failure, and success is
        // answered with null.
        if (!ran) return r.fail(ran.error());
        answer(r, *ran);
      });
}

// Takes the accepted names from the protocol's own list for E, so that the table does not spell
// them out a second time.
template <class E>
Arg<E> protocol_choice(std::string_view name) {
  return choice<E>(name, protocol::enum_names<E>);
}

// In each entry the lambda's parameters after App& follow args in order and type: card_feedback
// lists u64 atMs and then boolean useful, and its lambda takes a std::uint64_t and then a bool.
// Change both together. The key names are what the page sends, so renaming one breaks its callers.
std::vector<Command> make_table() {
  using R = Runs;
  using protocol::CardTrigger;
  using protocol::SessionMode;
  // The braced list is copied into the vector, so a Command must stay copyable. dispatch treats
  // at_once apart and gives task and task_and_pool the same path; in the task_and_pool entries it
  // is the body, through later, that moves slow work to the pool. A new entry needs a name of its
  // own, because the lookup stops at the first match. An at_once body holds up the thread that
  // dispatches it, so one that may wait belongs in a task.
  return {
      command("assist", R::at_once, args(), [](App& a) { return commands::assist(capture(a), wiring(a).host.emit); }),
      command("suggest", R::at_once, args(), [](App& a) { return commands::suggest(capture(a)); }),
      command("keep_going", R::at_once, args(), [](App& a) { return commands::keep_going(capture(a)); }),
      command("catch_up", R::at_once, args(u8("windowMin")),
              [](App& a, std::uint8_t window) { return commands::catch_up(capture(a), window); }),
      command("set_mode", R::at_once, args(protocol_choice<SessionMode>("mode")),
              [](App& a, SessionMode mode) { return commands::set_mode(capture(a), mode); }),
      command("pin_professor", R::at_once, args(text("segmentId")),
              [](App& a, std::string segment) { return commands::pin_professor(capture(a), std::move(segment)); }),
      command("card_feedback", R::at_once, args(u64("atMs"), boolean("useful")),
              [](App& a, std::uint64_t at, bool useful) { return commands::card_feedback(capture(a), at, useful); }),
      command("card_dismissed", R::at_once, args(u64("atMs"), protocol_choice<CardTrigger>("trigger")),
              [](App& a, std::uint64_t at, CardTrigger trigger) { return commands::card_dismissed(capture(a), at, trigger); }),
      command("capture_start", R::task_and_pool, args(record("options", recorder::read_capture_options)),
              later(start_capture)),
      command("capture_stop", R::at_once, args(), [](App& a) { return recorder::capture_stop(wiring(a).host, capture(a)); }),
      command("keys_set", R::at_once, args(record("keys", keys::read_lecture_keys)),
              [](App& a, const keys::LectureKeys& keys) { return commands::keys_set(capture(a), *wiring(a).keys, keys); }),
      command("keys_try", R::at_once, args(text("chord")),
              [](App& a, const std::string& chord) { return keys::keys_try(*wiring(a).keys, chord); }),
      command("secure_get", R::at_once, args(text("key")),
              [](App& a, const std::string& key) { return as_json(secure_get(a, key)); }),
      command("secure_set", R::at_once, args(text("key"), text("value")),
              [](App& a, const std::string& key, const std::string& value) { return secure_set(a, key, value); }),
      command("secure_delete", R::at_once, args(text("key")),
              [](App& a, const std::string& key) { return secure_delete(a, key); }),
      command("login_item_get", R::task, args(), [](App& a) { return login_item_get(a); }),
      command("login_item_set", R::task, args(boolean("on")), [](App& a, bool on) { return login_item_set(a, on); }),
      command("microphones", R::task_and_pool, args(), later(microphones)),
      command("request_microphone", R::task_and_pool, args(), later(request_microphone)),
      command("request_system_audio", R::task, args(),
              [](App&) { return shell::Result<JsonText>(JsonText{commands::request_system_audio()}); }),
      // The pages' start-up test recording never runs: its length is always absent.
      command("smoke_record_seconds", R::at_once, args(), [](App&) { return shell::Result<void>(); }),
      command("mascot_show", R::at_once,
              args(choice<mascot::Anchor>("anchor", kAnchorNames), optional(record("spot", mascot::read_spot))),
              [](App& a, mascot::Anchor anchor, std::optional<mascot::Spot> spot) {
                // An absent or null spot becomes a default Spot, so mascot_show receives a value
                // in either case.
                return mascot::mascot_show(a, anchor, spot.value_or(mascot::Spot{}));
              }),
      command("mascot_hide", R::at_once, args(), [](App& a) { return mascot::mascot_hide(a); }),
      command("mascot_slide", R::at_once, args(f64("dx"), f64("dy")),
              [](App& a, double dx, double dy) { return as_json(mascot::mascot_slide(a, dx, dy)); }),
      command("mascot_slide_end", R::at_once, args(), [](App& a) { return as_json(mascot::mascot_slide_end(a)); }),
      command("mascot_placement", R::at_once, args(), [](App& a) { return as_json(mascot::mascot_placement(a)); }),
      command("panel_open", R::at_once, args(optional(record("big", read_page_size))),
              [](App& a, std::optional<PageSize> big) { return mascot::panel_open(a, panel_kind_of(big)); }),
      command("panel_fit", R::at_once, args(f64("body"), optional(record("big", read_page_size))),
              [](App& a, double body, std::optional<PageSize> big) {
                // The kind is the position in PageSize: normal 0, big 1, wide 2, and 0 when the
                // argument is absent. Reordering that enum would change the numbers the panel
                // receives.
                return mascot::panel_fit(a, body, panel_kind_of(big));
              }),
      command("panel_close", R::at_once, args(), [](App& a) { return mascot::panel_close(a); }),
      command("freeze_show", R::task, args(any("view")), later(show_freeze)),
      command("freeze_hide", R::at_once, args(), [](App& a) { return mascot::freeze_hide(a); }),
      command("main_show", R::at_once, args(), [](App& a) { return show_main(a); }),
      command("main_hide", R::at_once, args(), [](App& a) { return hide_main(a); }),
      command("main_layout", R::at_once, args(choice<MainLayout>("layout", kMainLayoutNames)),
              [](App& a, MainLayout layout) { return main_layout(a, layout); }),
      command("main_full_bleed", R::at_once, args(boolean("on")), [](App& a, bool on) { return main_full_bleed(a, on); }),
      command("main_fly_to_notch", R::task, args(), later(fly_to_notch)),
  };
}

}  // namespace

// The static is built once, on the first call, even when several threads arrive together. It is
// const and does not grow afterwards, so the span and the Command pointers that dispatch gives to
// its tasks stay valid for as long as the program runs.
std::span<const Command> command_table() {
  static const std::vector<Command> table = make_table();
  return table;
}

}  // namespace vl::app
