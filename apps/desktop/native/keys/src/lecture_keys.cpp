/*
 * Turns chord texts into chords and carries a recording's two chords through registration, change
 * and release. Texts read from JSON go through one parser; recording_chords then falls back to
 * defaults where parse_lecture_keys returns an error. The free functions keep a KeyBinding in step
 * with the system: a flag is set from the answer of take() and cleared once the chord is given
 * back. The registrar's owner map settles disputes between recordings, so the same generation and
 * binding must be passed from register_recording_keys to release_keys.
 */
#include "vl/keys/lecture_keys.hpp"

#include <vector>

#include "vl/json/convert.hpp"

namespace vl::keys {
namespace {

using namespace platform;

// Matching is exact and case-sensitive, and the code is an offset from the first key of its group:
// "KeyH" is kCodeKeyA + 7, "Digit7" is kCodeDigit0 + 7.
std::optional<std::uint8_t> key_code(std::string_view name) {
  if (name.size() == 4 && name.starts_with("Key") && name[3] >= 'A' && name[3] <= 'Z') {
    return static_cast<std::uint8_t>(kCodeKeyA + (name[3] - 'A'));
  }
  if (name.size() == 6 && name.starts_with("Digit") && name[5] >= '0' && name[5] <= '9') {
    return static_cast<std::uint8_t>(kCodeDigit0 + (name[5] - '0'));
  }
  if (name == "Space") return kCodeSpace;
  // "F1" to "F12", without a leading zero.
  if (name.size() < 2 || name.size() > 3 || name[0] != 'F' || name[1] < '1' || name[1] > '9') return std::nullopt;
  // For "F12" n starts as 1 and becomes 10 + 2, giving kCodeF1 + 11. "F20" fails because its first
  // digit is not 1, "F13" because its second is above 2.
  int n = name[1] - '0';
  if (name.size() == 3) {
    if (n != 1 || name[2] < '0' || name[2] > '2') return std::nullopt;
    n = 10 + (name[2] - '0');
  }
  return static_cast<std::uint8_t>(kCodeF1 + n - 1);
}

// An empty piece matches nothing, which is how "+KeyA" and "Mod++KeyA" come to be refused.
std::optional<std::uint32_t> modifier_bit(std::string_view piece) {
  if (piece == "Mod") return kModControl;
  if (piece == "Shift") return kModShift;
  if (piece == "Alt") return kModAlt;
  return std::nullopt;
}

// The text must parse, because the result is dereferenced unchecked; the callers pass only the two
// default constants.
Chord default_chord(std::string_view text) { return *parse_lecture_key(text); }

}  // namespace

std::expected<LectureKeys, std::string> read_lecture_keys(json::Value value) {
  LectureKeys keys;
  if (value.kind() == json::Kind::object) {
    bool seen_assist = false;
    bool seen_tuck = false;
    for (auto [key, member] : value.members()) {
      bool* seen = key == "assist" ? &seen_assist : key == "tuck" ? &seen_tuck : nullptr;
      if (!seen) continue;
      // Checked before the value is read, so a second "assist" is refused whatever its type.
      if (*seen) return std::unexpected(json::duplicate_field(key));
      *seen = true;
      if (auto ok = json::read_text(member, key == "assist" ? keys.assist : keys.tuck); !ok) {
        return std::unexpected(ok.error());
      }
    }
    return keys;
  }
  if (value.kind() == json::Kind::array) {
    // This bound also keeps i inside the two-element texts array below.
    if (value.size() > 2) return std::unexpected(json::invalid_length(value.size(), "2 elements in sequence"));
    std::string* texts[] = {&keys.assist, &keys.tuck};
    std::size_t i = 0;
    for (json::Value element : value.elements()) {
      if (auto ok = json::read_text(element, *texts[i++]); !ok) return std::unexpected(ok.error());
    }
    return keys;
  }
  return std::unexpected(json::invalid_type(value, "struct LectureKeys"));
}

bool is_bare_function_key(std::string_view key) {
  // Works because the letter, digit and space codes all lie below kCodeF1.
  auto code = key_code(key);
  return code && *code >= kCodeF1;
}

std::expected<Chord, std::string> parse_lecture_key(std::string_view text) {
  auto refuse = [&] { return std::unexpected("not a lecture key: " + std::string(text)); };
  // Splitting at the last "+" leaves an empty key for "Mod+Shift+", which key_code then refuses.
  auto plus = text.rfind('+');
  if (plus == std::string_view::npos) return refuse();
  std::string_view key = text.substr(plus + 1);
  auto code = key_code(key);
  if (!code) return refuse();

  std::uint32_t mods = 0;
  int count = 0;
  std::string_view rest = text.substr(0, plus);
  // For "Mod+Shift+Space" rest is "Mod+Shift": the first pass takes "Mod", the second finds no "+"
  // and takes "Shift" as the last piece.
  while (true) {
    auto next = rest.find('+');
    auto bit = modifier_bit(rest.substr(0, next));
    if (!bit || (mods & *bit)) return refuse();
    mods |= *bit;
    ++count;
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  // "Mod+F5" passes with one modifier, "Mod+KeyA" does not, and "Shift+F5" fails for lack of Mod
  // or Alt.
  bool has_mod_or_alt = (mods & (kModControl | kModAlt)) != 0;
  if (!has_mod_or_alt || (count < 2 && !is_bare_function_key(key))) return refuse();
  return make_chord(mods, *code);
}

LectureChords recording_chords(const std::optional<LectureKeys>& keys) {
  const Chord assist_default = default_chord(kDefaultAssistKey);
  const Chord tuck_default = default_chord(kDefaultTuckKey);
  LectureChords chords{assist_default, tuck_default};
  if (keys) {
    chords.assist = parse_lecture_key(keys->assist).value_or(assist_default);
    chords.tuck = parse_lecture_key(keys->tuck).value_or(tuck_default);
  }
  // The two defaults differ, so replacing one side always separates the pair. With
  // "Mod+Shift+KeyH" and "bad" both are the tuck default, so assist moves to its own.
  if (chords.assist == chords.tuck) {
    if (chords.assist == tuck_default) {
      chords.assist = assist_default;
    } else {
      chords.tuck = tuck_default;
    }
  }
  return chords;
}

std::expected<LectureChords, std::string> parse_lecture_keys(const LectureKeys& keys) {
  auto assist = parse_lecture_key(keys.assist);
  if (!assist) return std::unexpected(assist.error());
  auto tuck = parse_lecture_key(keys.tuck);
  if (!tuck) return std::unexpected(tuck.error());
  if (*assist == *tuck) return std::unexpected(std::string("the two lecture keys are the same"));
  return LectureChords{*assist, *tuck};
}

KeyRegistrar::KeyRegistrar(GlobalShortcuts& shortcuts, OnMain on_main)
    : shortcuts_(shortcuts), on_main_(std::move(on_main)) {}

bool KeyRegistrar::take(std::uint64_t generation, const Chord& chord) {
  bool taken = false;
  // The lambda captures locals by reference, which relies on on_main_ finishing the work before it
  // returns. If the work never runs, taken stays false.
  on_main_([&] {
    taken = shortcuts_.register_chord(chord);
    // A failed take leaves the earlier owner in place; a successful one overwrites it, which is
    // what later shields the chord from an older teardown.
    if (taken) owner_[chord.id] = generation;
  });
  return taken;
}

void KeyRegistrar::give_back(std::uint64_t generation, const Chord& chord) {
  on_main_([&] {
    auto it = owner_.find(chord.id);
    // Only a strictly newer owner blocks the release: generation 1 leaves a chord owned by 2
    // alone. A chord without an entry is still unregistered.
    if (it != owner_.end() && it->second > generation) return;
    shortcuts_.unregister_chord(chord);
    if (it != owner_.end()) owner_.erase(it);
  });
}

bool KeyRegistrar::holds(const Chord& chord) {
  bool held = false;
  on_main_([&] { held = shortcuts_.is_registered(chord); });
  return held;
}

bool KeyRegistrar::probe(const Chord& chord) {
  bool free = false;
  on_main_([&] {
    // Without this early answer the unregister below could drop a chord that a running recording
    // holds. The owner map is not touched here.
    if (shortcuts_.is_registered(chord)) {
      free = true;
      return;
    }
    free = shortcuts_.register_chord(chord);
    if (free) shortcuts_.unregister_chord(chord);
  });
  return free;
}

KeyBinding register_recording_keys(KeyRegistrar& registrar, std::uint64_t generation, const LectureChords& chords) {
  KeyBinding binding{chords.assist, chords.tuck};
  binding.assist_registered = registrar.take(generation, binding.assist);
  binding.tuck_registered = registrar.take(generation, binding.tuck);
  return binding;
}

namespace {

// Registers each chord of the binding whose flag is false.
void register_missing(KeyRegistrar& registrar, std::uint64_t generation, KeyBinding& binding) {
  // A set flag skips the take, so a chord this recording already has is not registered again.
  if (!binding.assist_registered) binding.assist_registered = registrar.take(generation, binding.assist);
  if (!binding.tuck_registered) binding.tuck_registered = registrar.take(generation, binding.tuck);
}

// Gives back the registered chords that the new pair replaces.
void give_back_changed(KeyRegistrar& registrar, std::uint64_t generation, KeyBinding& binding,
                       const LectureChords& chords) {
  // Compares with the pair still stored in the binding, so it must run before the new pair is
  // written there.
  if (chords.assist != binding.assist && binding.assist_registered) {
    registrar.give_back(generation, binding.assist);
    binding.assist_registered = false;
  }
  if (chords.tuck != binding.tuck && binding.tuck_registered) {
    registrar.give_back(generation, binding.tuck);
    binding.tuck_registered = false;
  }
}

}  // namespace

void apply_pending_keys(KeyRegistrar& registrar, std::uint64_t generation, KeyBinding& binding,
                        const LectureChords& chords) {
  // Unlike change_keys, nothing is rolled back: a new chord that cannot be registered stays in the
  // binding with its flag false.
  give_back_changed(registrar, generation, binding, chords);
  binding.assist = chords.assist;
  binding.tuck = chords.tuck;
  register_missing(registrar, generation, binding);
}

std::expected<void, std::string> change_keys(KeyRegistrar& registrar, std::uint64_t generation, KeyBinding& binding,
                                             const LectureChords& chords) {
  // Copied now because the binding is overwritten before the outcome is known.
  const LectureChords old{binding.assist, binding.tuck};
  const bool assist_changed = chords.assist != old.assist;
  const bool tuck_changed = chords.tuck != old.tuck;
  // Both old chords go back before any new one is taken, so a swap of assist and tuck does not
  // collide with itself.
  give_back_changed(registrar, generation, binding, chords);
  binding.assist = chords.assist;
  binding.tuck = chords.tuck;
  bool assist_ok = true;
  bool tuck_ok = true;
  if (assist_changed) assist_ok = binding.assist_registered = registrar.take(generation, chords.assist);
  if (tuck_changed) tuck_ok = binding.tuck_registered = registrar.take(generation, chords.tuck);
  if (assist_ok && tuck_ok) {
    // An unchanged chord that was unregistered gets another try, but its failure does not fail the
    // change.
    register_missing(registrar, generation, binding);
    return {};
  }
  // A half-made change is undone: the chord that did register goes back, the old pair returns.
  if (assist_changed && tuck_changed) {
    // From {a, t} to {x, y} with x refused and y taken, y is given back here before a and t
    // return.
    if (!assist_ok && tuck_ok) {
      registrar.give_back(generation, chords.tuck);
      binding.tuck_registered = false;
    }
    if (!tuck_ok && assist_ok) {
      registrar.give_back(generation, chords.assist);
      binding.assist_registered = false;
    }
  }
  binding.assist = old.assist;
  binding.tuck = old.tuck;
  // The flags of the changed chords are false by now, so this takes the old ones again; one that
  // is refused simply stays unregistered.
  register_missing(registrar, generation, binding);
  return std::unexpected(std::string("another app has those keys"));
}

// Clearing the flags makes a second call do nothing. A flag is cleared even when the registrar
// left the chord to a newer recording.
void release_keys(KeyRegistrar& registrar, std::uint64_t generation, KeyBinding& binding) {
  if (binding.assist_registered) {
    registrar.give_back(generation, binding.assist);
    binding.assist_registered = false;
  }
  if (binding.tuck_registered) {
    registrar.give_back(generation, binding.tuck);
    binding.tuck_registered = false;
  }
}

std::expected<bool, std::string> keys_try(KeyRegistrar& registrar, std::string_view chord_text) {
  auto chord = parse_lecture_key(chord_text);
  // A malformed text is an error, while a chord that cannot be registered is the plain answer
  // false.
  if (!chord) return std::unexpected(chord.error());
  return registrar.probe(*chord);
}

}  // namespace vl::keys
