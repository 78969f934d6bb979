/*
 * Checks the session commands against a capture state that each test puts into idle, starting,
 * recording or poisoned. The fixture's fake session writes every accepted message to `sent` as
 * JSON, and both emitters write to `events`, so a test can compare what reached the session with
 * what reached the pages. Key registration runs over fake shortcuts, which can be told that
 * another app holds a chord.
 */
#include "vl/commands/session_commands.hpp"

#include <gtest/gtest.h>

#include "vl/platform/fake/fake_shortcuts.hpp"

namespace vl::commands {
namespace {

using namespace keys;
using recorder::CaptureIdle;
using recorder::CaptureRecording;
using recorder::CaptureStarting;

// Member order matters: the registrar is built from the shortcuts, and a recording in the state
// keeps a pointer to the registrar. Members are destroyed in reverse order, so the state goes
// before both.
class SessionCommandsTest : public ::testing::Test {
 protected:
  // Puts a recording in the state whose session link writes what it is given.
  void record(bool session_alive = true) {
    auto parts = std::make_unique<recorder::RecordingParts>();
    parts->generation = 1;
    parts->keys = &registrar;
    // Empty keys stand for the default chords here, which the key press test relies on. The
    // generation, 1, is the same in the parts, the registration and the state.
    parts->binding = register_recording_keys(registrar, 1, recording_chords({}));
    parts->session = [this, session_alive](protocol::ClientMessage m) {
      // False is how a session that has let go of its commands answers; nothing is recorded in
      // `sent`.
      if (!session_alive) return false;
      sent.push_back(protocol::serialize_client_message(m));
      return true;
    };
    auto g = state.capture.lock();
    **g = CaptureRecording{recorder::Recording(std::move(parts)), 1};
  }
  void starting() {
    auto g = state.capture.lock();
    **g = CaptureStarting{std::nullopt, 1, false};
  }
  // The guard is a temporary that ends with this statement, so the commands that follow can take
  // the lock and find it poisoned.
  void poison() { state.capture.lock()->poison(); }

  platform::FakeShortcuts shortcuts;
  // Runs the registrar's work at once on the calling thread and reports that it ran, so a test
  // sees the result as soon as a call returns.
  KeyRegistrar registrar{shortcuts, [](const std::function<void()>& work) {
                           work();
                           return true;
                         }};
  recorder::RecorderState state;
  std::vector<std::string> sent;
  std::vector<std::string> events;
  recorder::EmitFn emit = [this](std::string_view e, std::string p) { events.push_back(std::string(e) + " " + p); };
  // The prefix tells the island's events from the pages' events, as both go into the same list.
  EmitToMascot to_mascot = [this](std::string_view e, std::string p) {
    events.push_back("mascot " + std::string(e) + " " + p);
  };
};

TEST_F(SessionCommandsTest, EachCommandQueuesItsClientMessage) {
  record();
  EXPECT_TRUE(assist(state, emit));
  EXPECT_TRUE(suggest(state));
  EXPECT_TRUE(keep_going(state));
  EXPECT_TRUE(catch_up(state, 5));
  EXPECT_TRUE(set_mode(state, protocol::SessionMode::discussion));
  EXPECT_TRUE(set_mode(state, protocol::SessionMode::lecture));
  EXPECT_TRUE(pin_professor(state, ""));
  EXPECT_TRUE(card_feedback(state, 12345, true));
  EXPECT_TRUE(card_dismissed(state, 7, protocol::CardTrigger::question));
  // The list is compared in order, so each call must queue exactly one message. The empty segment
  // id is sent as it is.
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"({"type":"assist"})",
                      R"({"type":"suggest"})",
                      R"({"type":"keep_going"})",
                      R"({"type":"catch_up","window_min":5})",
                      R"({"type":"set_mode","mode":"discussion"})",
                      R"({"type":"set_mode","mode":"lecture"})",
                      R"({"type":"pin_professor","segment_id":""})",
                      R"({"type":"card_feedback","at_ms":12345,"useful":true})",
                      R"({"type":"card_dismissed","at_ms":7,"trigger":"question"})",
                  }));
  // Of all these commands only assist tells the pages anything.
  EXPECT_EQ(events, (std::vector<std::string>{"assist://asked null"}));
}

TEST_F(SessionCommandsTest, TheirRefusals) {
  // The state is idle here, yet the error names the window: the window is checked first.
  EXPECT_EQ(catch_up(state, 3).error(), "no 3-minute catch-up");
  EXPECT_EQ(catch_up(state, 0).error(), "no 0-minute catch-up");
  EXPECT_EQ(assist(state, emit).error(), "no lecture is recording");
  EXPECT_TRUE(events.empty()) << "no assist://asked";
  starting();
  EXPECT_EQ(suggest(state).error(), "no lecture is recording");
  poison();
  EXPECT_EQ(catch_up(state, 5).error(), "capture state is poisoned");
  // The same order holds with a poisoned state: 5 is a valid window and meets the poisoned lock,
  // while 4 is refused before the lock is tried.
  EXPECT_EQ(catch_up(state, 4).error(), "no 4-minute catch-up");
}

// The state does hold a recording, but its session refuses the message. The error is the same as
// while idle, and assist must stay silent towards the pages.
TEST_F(SessionCommandsTest, ASessionThatHasEndedTakesNoMore) {
  record(false);
  EXPECT_EQ(keep_going(state).error(), "no lecture is recording");
  EXPECT_EQ(assist(state, emit).error(), "no lecture is recording");
  EXPECT_TRUE(events.empty());
}

TEST_F(SessionCommandsTest, KeysSetByState) {
  // Bad keys are refused even while idle, where valid ones would simply be ignored.
  EXPECT_EQ(keys_set(state, registrar, {"Mod+Shift+Space", "Mod+Shift+Space"}).error(),
            "the two lecture keys are the same");
  EXPECT_EQ(keys_set(state, registrar, {"Mod+Shift+Space", ""}).error(), "not a lecture key: ");
  EXPECT_TRUE(keys_set(state, registrar, {"Alt+F4", "Mod+F5"}));
  EXPECT_TRUE(shortcuts.registered().empty()) << "idle: nothing is registered";

  starting();
  EXPECT_TRUE(keys_set(state, registrar, {"Alt+F4", "Mod+F5"}));
  // The second change replaces the first: only Alt+F3 may be pending below, with no trace of
  // Alt+F4.
  EXPECT_TRUE(keys_set(state, registrar, {"Alt+F3", "Mod+F5"}));
  {
    auto g = state.capture.lock();
    EXPECT_EQ(std::get<CaptureStarting>(**g).pending_keys, *parse_lecture_keys({"Alt+F3", "Mod+F5"}));
  }

  record();
  // Makes the next change fail on its second chord, after a first one that is free.
  shortcuts.hold_elsewhere(*parse_lecture_key("Mod+F5"));
  EXPECT_EQ(keys_set(state, registrar, {"Alt+F4", "Mod+F5"}).error(), "another app has those keys");
  EXPECT_TRUE(keys_set(state, registrar, {"Mod+Shift+KeyH", "Mod+Shift+Space"})) << "swapped";
  // Still two chords after a refused change and a swap, so the refused attempt left no extra
  // Alt+F4 behind.
  EXPECT_EQ(shortcuts.registered().size(), 2u);
  poison();
  EXPECT_EQ(keys_set(state, registrar, {"Alt+F4", "Mod+F2"}).error(), "capture state is poisoned");
}

TEST_F(SessionCommandsTest, LectureKeyPresses) {
  const Chord assist_chord = *parse_lecture_key(kDefaultAssistKey);
  const Chord tuck_chord = *parse_lecture_key(kDefaultTuckKey);
  // With no recording there is no binding to match, so even the default chord does nothing.
  on_lecture_key(state, emit, to_mascot, assist_chord, true);  // idle
  record();
  on_lecture_key(state, emit, to_mascot, assist_chord, false);  // a release
  on_lecture_key(state, emit, to_mascot, *parse_lecture_key("Alt+F4"), true);
  EXPECT_TRUE(events.empty());
  on_lecture_key(state, emit, to_mascot, assist_chord, true);
  on_lecture_key(state, emit, to_mascot, tuck_chord, true);
  // Only assist reaches the session; a tuck is an event for the island and queues no message.
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"type":"assist"})"}));
  EXPECT_EQ(events, (std::vector<std::string>{"assist://asked null", "mascot mascot://tuck null"}));

  // A chord whose registration failed does nothing, even when the system delivers it.
  {
    auto g = state.capture.lock();
    // Only the flag is cleared: the chord still equals the binding's, so the flag alone must stop
    // the press.
    std::get<CaptureRecording>(**g).recording.binding().tuck_registered = false;
  }
  on_lecture_key(state, emit, to_mascot, tuck_chord, true);
  // Still the two events from before, so this press added none.
  EXPECT_EQ(events.size(), 2u);
}

}  // namespace
}  // namespace vl::commands
