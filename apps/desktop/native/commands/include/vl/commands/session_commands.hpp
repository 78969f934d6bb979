#pragma once
// The page commands that talk to the live session (assist, suggest, keep_going, catch_up,
// set_mode, pin_professor, card_feedback, card_dismissed) and the lecture keys' commands that need
// the capture state (keys_set, the key handler). Each answers null or an error text.
//
// Threading: they run where the dispatcher runs commands (the main thread). The capture lock is
// held only to look at the state and queue the message (which never blocks), and by keys_set while
// it changes the registered chords.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "vl/keys/lecture_keys.hpp"
#include "vl/protocol/client.hpp"
#include "vl/recorder/capture_state.hpp"

namespace vl::commands {

using Answer = std::expected<void, std::string>;

inline constexpr std::string_view kAssistAskedEvent = "assist://asked";
inline constexpr std::string_view kMascotTuckEvent = "mascot://tuck";

// Queues the message on the running recording's session: "no lecture is recording" while idle or
// starting, or once the session has let go of its commands; "capture state is poisoned".
Answer send_to_session(recorder::RecorderState& state, protocol::ClientMessage message);

// Asks the service for help, then tells every page ("assist://asked").
Answer assist(recorder::RecorderState& state, const recorder::EmitFn& emit);
// "no {}-minute catch-up" unless the window is 2, 5 or 10 minutes (checked before the state).
Answer catch_up(recorder::RecorderState& state, std::uint8_t window_min);
Answer suggest(recorder::RecorderState& state);
Answer keep_going(recorder::RecorderState& state);
Answer set_mode(recorder::RecorderState& state, protocol::SessionMode mode);
Answer pin_professor(recorder::RecorderState& state, std::string segment_id);
Answer card_feedback(recorder::RecorderState& state, std::uint64_t at_ms, bool useful);
Answer card_dismissed(recorder::RecorderState& state, std::uint64_t at_ms, protocol::CardTrigger trigger);

// Changes the lecture keys: kept for the install while a recording starts, applied at once while
// one records, nothing while idle. Runs on the main thread (it holds the capture lock while the
// chords are registered there).
Answer keys_set(recorder::RecorderState& state, keys::KeyRegistrar& registrar, const keys::LectureKeys& wanted);

// Where the island hears "tuck" (its window only).
using EmitToMascot = std::function<void(std::string_view event, std::string payload_json)>;

// The shortcut service's handler: a press of a registered chord of the running recording asks for
// help or tucks the island; releases and other chords do nothing.
void on_lecture_key(recorder::RecorderState& state, const recorder::EmitFn& emit, const EmitToMascot& to_mascot,
                    const keys::Chord& chord, bool pressed);

}  // namespace vl::commands
