#pragma once
// The lecture keys: two system-wide chords that work while a lecture records (assist asks the
// service for help, tuck tucks the island away). Their text form, the parser every text goes
// through, and the rules by which a recording takes, changes and gives back its chords.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vl/json/value.hpp"
#include "vl/platform/chord.hpp"
#include "vl/platform/shortcuts.hpp"

namespace vl::keys {

using platform::Chord;

inline constexpr std::string_view kDefaultAssistKey = "Mod+Shift+Space";
inline constexpr std::string_view kDefaultTuckKey = "Mod+Shift+KeyH";

// A text such as "Mod+Shift+Space": modifiers Mod (Control), Shift and Alt joined by "+", each at
// most once and in any order, then one key name ("KeyA".."KeyZ", "Digit0".."Digit9", "Space",
// "F1".."F12"). Mod or Alt must be among them, and either two modifiers or a function key.
// Fails with "not a lecture key: {text}".
std::expected<Chord, std::string> parse_lecture_key(std::string_view text);

// "F1" to "F12".
bool is_bare_function_key(std::string_view key);

// The two chord texts a page sends.
struct LectureKeys {
  std::string assist;
  std::string tuck;
};

// From an object (other members ignored, a member given twice refused) or an array [assist, tuck];
// a missing text is empty (and the parser refuses it later).
std::expected<LectureKeys, std::string> read_lecture_keys(json::Value value);

struct LectureChords {
  Chord assist;
  Chord tuck;
  friend bool operator==(const LectureChords&, const LectureChords&) = default;
};

// The chords a recording starts with: the defaults when no keys were given; a text that does not
// parse gets its default; when both come out equal, assist takes its default if they equal the tuck
// default, else tuck does.
LectureChords recording_chords(const std::optional<LectureKeys>& keys);

// A recording's chords and whether each is registered with the system now.
struct KeyBinding {
  Chord assist;
  Chord tuck;
  bool assist_registered = false;
  bool tuck_registered = false;
};

// Registers chords on behalf of recordings, known by their generation, and remembers which
// recording took each chord last, so that a late teardown never gives back a chord that a newer
// recording holds.
//
// Every operation does its system work on the main thread through `on_main`, which must run the
// work inline when called there and otherwise post it and wait; it answers false when the main loop
// has ended (then nothing is registered). The bookkeeping is done on that thread too.
class KeyRegistrar {
 public:
  using OnMain = std::function<bool(const std::function<void()>& work)>;

  KeyRegistrar(platform::GlobalShortcuts& shortcuts, OnMain on_main);

  // True when the system took the chord for this recording.
  bool take(std::uint64_t generation, const Chord& chord);
  // Unregisters the chord unless a newer recording has taken it since.
  void give_back(std::uint64_t generation, const Chord& chord);
  // Whether this program holds the chord.
  bool holds(const Chord& chord);
  // Whether the chord could be registered: true when we hold it; otherwise registers it and, when
  // that works, gives it back at once.
  bool probe(const Chord& chord);

 private:
  platform::GlobalShortcuts& shortcuts_;
  OnMain on_main_;
  std::map<std::uint32_t, std::uint64_t> owner_;  // chord id -> generation; main thread only
};

// A new recording's chords, each registered (a chord another program holds is simply left
// unregistered).
KeyBinding register_recording_keys(KeyRegistrar& registrar, std::uint64_t generation, const LectureChords& chords);

// Chords that arrived while the recording was starting: changed chords that are registered are
// given back, the new pair is stored, and every chord not registered is tried (again).
void apply_pending_keys(KeyRegistrar& registrar, std::uint64_t generation, KeyBinding& binding,
                        const LectureChords& chords);

// Changes the chords of a running recording. When a changed chord cannot be registered the old
// pair is restored (registered again where possible) and the answer is "another app has those keys".
std::expected<void, std::string> change_keys(KeyRegistrar& registrar, std::uint64_t generation, KeyBinding& binding,
                                             const LectureChords& chords);

// The teardown's part: gives back the chords whose flag is set, and clears the flags.
void release_keys(KeyRegistrar& registrar, std::uint64_t generation, KeyBinding& binding);

// Both texts parsed, assist first; "the two lecture keys are the same" when they are equal.
std::expected<LectureChords, std::string> parse_lecture_keys(const LectureKeys& keys);

// The `keys_try` command: whether the chord is free for us (true also when we hold it).
std::expected<bool, std::string> keys_try(KeyRegistrar& registrar, std::string_view chord_text);

}  // namespace vl::keys
