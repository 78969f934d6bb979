/*
 * Turns page commands and lecture key presses into messages for the running recording. The message
 * commands share send_to_session, which looks at the capture state under its lock and queues the
 * message only if a recording is live. keys_set and on_lecture_key take the same lock themselves,
 * as they need the recording's key binding. Page events are emitted after the lock is released.
 */
#include "vl/commands/session_commands.hpp"

namespace vl::commands {

using keys::Chord;
using keys::KeyBinding;
using keys::KeyRegistrar;
using recorder::CaptureRecording;

Answer send_to_session(recorder::RecorderState& state, protocol::ClientMessage message) {
  bool sent = false;
  {
    auto guard = state.capture.lock();
    if (!guard) return std::unexpected(guard.error());
    // Idle and starting leave `sent` false, and so does a session that refuses the message, so all
    // three give the same error below.
    if (auto* live = std::get_if<CaptureRecording>(&**guard)) sent = live->recording.send(std::move(message));
  }
  if (!sent) return std::unexpected(std::string("no lecture is recording"));
  return {};
}

Answer assist(recorder::RecorderState& state, const recorder::EmitFn& emit) {
  // The event must follow a queued message: pages are not told of a request that was refused.
  if (auto sent = send_to_session(state, protocol::Assist{}); !sent) return sent;
  emit(kAssistAskedEvent, "null");
  return {};
}

Answer catch_up(recorder::RecorderState& state, std::uint8_t window_min) {
  if (window_min != 2 && window_min != 5 && window_min != 10) {
    // to_string takes the 8-bit number as an int, so a window of 3 gives "no 3-minute catch-up"
    // and not a raw character.
    return std::unexpected("no " + std::to_string(window_min) + "-minute catch-up");
  }
  return send_to_session(state, protocol::CatchUp{window_min});
}

Answer suggest(recorder::RecorderState& state) { return send_to_session(state, protocol::Suggest{}); }

Answer keep_going(recorder::RecorderState& state) { return send_to_session(state, protocol::KeepGoing{}); }

Answer set_mode(recorder::RecorderState& state, protocol::SessionMode mode) {
  return send_to_session(state, protocol::SetMode{mode});
}

Answer pin_professor(recorder::RecorderState& state, std::string segment_id) {
  return send_to_session(state, protocol::PinProfessor{std::move(segment_id)});
}

Answer card_feedback(recorder::RecorderState& state, std::uint64_t at_ms, bool useful) {
  return send_to_session(state, protocol::CardFeedback{at_ms, useful});
}

Answer card_dismissed(recorder::RecorderState& state, std::uint64_t at_ms, protocol::CardTrigger trigger) {
  return send_to_session(state, protocol::CardDismissed{at_ms, trigger});
}

Answer keys_set(recorder::RecorderState& state, KeyRegistrar& registrar, const keys::LectureKeys& wanted) {
  // Parsed before the state is looked at, so bad keys are refused even while idle.
  auto chords = keys::parse_lecture_keys(wanted);
  if (!chords) return std::unexpected(chords.error());
  auto guard = state.capture.lock();
  if (!guard) return std::unexpected(guard.error());
  recorder::CaptureState& s = **guard;
  if (auto* starting = std::get_if<recorder::CaptureStarting>(&s)) {
    // Replaces any earlier pending keys, so the last change made during the start is the one kept.
    starting->pending_keys = *chords;
    return {};
  }
  if (auto* live = std::get_if<CaptureRecording>(&s)) {
    // The lock is still held here, so the recording and its binding cannot be replaced while the
    // chords change.
    return keys::change_keys(registrar, live->generation, live->recording.binding(), *chords);
  }
  return {};
}

void on_lecture_key(recorder::RecorderState& state, const recorder::EmitFn& emit, const EmitToMascot& to_mascot,
                    const Chord& chord, bool pressed) {
  if (!pressed) return;
  // The choice is made under the lock and carried out after it, because assist takes the same lock
  // itself.
  enum class Action { None, Assist, Tuck } action = Action::None;
  {
    auto guard = state.capture.lock();
    if (!guard) return;
    if (auto* live = std::get_if<CaptureRecording>(&**guard)) {
      const KeyBinding& keys = live->recording.binding();
      // A chord counts only if its registration succeeded; a match with its flag unset leaves the
      // action at None.
      if (chord == keys.assist) {
        if (keys.assist_registered) action = Action::Assist;
      } else if (chord == keys.tuck && keys.tuck_registered) {
        action = Action::Tuck;
      }
    }
  }
  if (action == Action::Assist) (void)assist(state, emit);
  if (action == Action::Tuck) to_mascot(kMascotTuckEvent, "null");
}

}  // namespace vl::commands
