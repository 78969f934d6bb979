/*
 * Checks the parser, the default rules, the JSON reader and the life of a recording's chords
 * against a fake shortcut system. The parsing tests are tables of texts and expected results. The
 * registrar tests mark chords as held elsewhere, drive the free functions with explicit
 * generations, then compare the fake's registered ids with the binding's flags. Everything runs on
 * the test's own thread, since the main-thread hook calls the work directly.
 */
#include "vl/keys/lecture_keys.hpp"

#include <gtest/gtest.h>

#include "vl/json/reader.hpp"
#include "vl/platform/fake/fake_shortcuts.hpp"

namespace vl::keys {
namespace {

using platform::FakeShortcuts;
using platform::make_chord;

// A text that does not parse is reported but yields a default Chord, so the helper can be used in
// initialisers, where an ASSERT could not return.
Chord chord(std::string_view text) {
  auto c = parse_lecture_key(text);
  EXPECT_TRUE(c.has_value()) << text;
  return c.value_or(Chord{});
}

// The order of modifiers must not matter: "Alt+Shift+KeyA" and "Shift+Alt+KeyA" expect the same
// modifiers and code.
TEST(ParseLectureKey, ReadsChordsWithTheirIdsAndCodes) {
  struct Row {
    std::string_view text;
    std::uint32_t mods;
    std::uint8_t code;
  };
  const Row rows[] = {
      {"Mod+Shift+Space", 0x208, 62},  {"Mod+Shift+KeyH", 0x208, 26},  {"Alt+Shift+KeyA", 0x201, 19},
      {"Shift+Alt+KeyA", 0x201, 19},   {"Mod+Alt+Shift+Digit7", 0x209, 12}, {"Mod+F5", 0x8, 164},
      {"Alt+F4", 0x1, 163},            {"Mod+Shift+KeyZ", 0x208, 44},  {"Alt+Mod+Digit0", 0x9, 5},
      {"Mod+F12", 0x8, 171},
  };
  for (const auto& row : rows) {
    auto c = parse_lecture_key(row.text);
    // Stops the test on a refusal, because the next line dereferences the result.
    ASSERT_TRUE(c.has_value()) << row.text;
    EXPECT_EQ(*c, make_chord(row.mods, row.code)) << row.text;
  }
  // The id carries the modifiers in its upper 16 bits and the key code in the lower ones: 0x208
  // and 62 (0x3E) give 0x0208003E.
  EXPECT_EQ(chord("Mod+Shift+Space").id, 0x0208003Eu);
  EXPECT_EQ(chord("Mod+Shift+KeyH").id, 0x0208001Au);
}

// The rows cover too few modifiers, a repeated or unknown one, wrong case, empty pieces, keys out
// of range and stray spaces.
TEST(ParseLectureKey, RefusesEverythingElseQuotingTheWholeText) {
  for (std::string_view text :
       {"Mod+KeyA", "Shift+F5", "Shift+KeyA", "Mod+Mod+KeyA", "Ctrl+Shift+KeyA", "mod+shift+KeyA", "Mod+Shift+F13",
        "KeyA", "+KeyA", "Mod++KeyA", "", "Mod+Shift+", "Mod+Shift+keya", "Mod+Shift+F0", "Mod+Shift+F01",
        "Mod+Shift+Digit10", "Mod+Shift+Enter", "Mod+Shift+Space+", " Mod+Shift+Space", "F5"}) {
    auto c = parse_lecture_key(text);
    ASSERT_FALSE(c.has_value()) << text;
    // The text is quoted unaltered, so the leading space of " Mod+Shift+Space" must show up in the
    // error.
    EXPECT_EQ(c.error(), "not a lecture key: " + std::string(text));
  }
}

TEST(ParseLectureKey, BareFunctionKeysAreF1ToF12) {
  for (int n = 1; n <= 12; ++n) EXPECT_TRUE(is_bare_function_key("F" + std::to_string(n)));
  // "KeyF" and "Space" are valid key names but not function keys, so they test the code comparison
  // rather than the name matching.
  for (std::string_view key : {"F0", "F13", "f1", "KeyF", "Space", ""}) EXPECT_FALSE(is_bare_function_key(key));
}

// Expected pairs are written with the parsed defaults, so the rows follow the constants except
// where a default's text is spelled out in the input.
TEST(RecordingChords, DefaultsAndTheEqualChordRule) {
  const Chord assist = chord(kDefaultAssistKey);
  const Chord tuck = chord(kDefaultTuckKey);
  const Chord other = chord("Alt+Shift+KeyA");
  struct Row {
    std::optional<LectureKeys> keys;
    LectureChords expected;
  };
  // Two equal chords that are not the tuck default keep assist and reset tuck; two equal to the
  // tuck default keep tuck and reset assist.
  const Row rows[] = {
      {std::nullopt, {assist, tuck}},
      {LectureKeys{"Alt+Shift+KeyA", "Mod+F5"}, {other, chord("Mod+F5")}},
      {LectureKeys{"Mod+Shift+KeyH", "Mod+Shift+KeyH"}, {assist, tuck}},
      {LectureKeys{"Alt+Shift+KeyA", "Alt+Shift+KeyA"}, {other, tuck}},
      {LectureKeys{"nonsense", "Alt+Shift+KeyA"}, {assist, other}},
      {LectureKeys{"Alt+Shift+KeyA", ""}, {other, tuck}},
      {LectureKeys{"Mod+Shift+Space", "Mod+Shift+Space"}, {assist, tuck}},
      // The tuck default given as assist, tuck unparsable: both come out as the tuck default.
      {LectureKeys{"Mod+Shift+KeyH", "bad"}, {assist, tuck}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(recording_chords(row.keys), row.expected)
        << (row.keys ? row.keys->assist + " / " + row.keys->tuck : std::string("none"));
  }
}

// In {"bad", "worse"} both texts fail and the assist error is the one reported. The equality
// message appears only when both parse.
TEST(ParseLectureKeys, FirstFailureWinsThenEquality) {
  EXPECT_EQ(parse_lecture_keys({"Mod+Shift+Space", "Mod+Shift+Space"}).error(), "the two lecture keys are the same");
  EXPECT_EQ(parse_lecture_keys({"Mod+Shift+Space", ""}).error(), "not a lecture key: ");
  EXPECT_EQ(parse_lecture_keys({"bad", "worse"}).error(), "not a lecture key: bad");
  EXPECT_TRUE(parse_lecture_keys({"Mod+Shift+Space", "Mod+Shift+KeyH"}).has_value());
}

// Each test gets a new fixture, so registrations, recorded calls and owners do not carry over.
class KeyRegistrarTest : public ::testing::Test {
 protected:
  // Declared before the registrar, which keeps a reference to it and must be destroyed first.
  FakeShortcuts shortcuts;
  bool main_loop_running = true;
  KeyRegistrar registrar{shortcuts, [this](const std::function<void()>& work) {
                           // Answers false without running the work, as the hook must once the
                           // main loop has ended.
                           if (!main_loop_running) return false;
                           work();
                           return true;
                         }};
  // a and t are the default assist and tuck chords; x and y are two others to change to. All four
  // differ, so an id identifies one of them.
  const Chord a = chord("Mod+Shift+Space");
  const Chord t = chord("Mod+Shift+KeyH");
  const Chord x = chord("Alt+Shift+KeyA");
  const Chord y = chord("Alt+Shift+KeyB");

  // A set makes the comparison with the fake independent of registration order.
  std::set<std::uint32_t> ids(std::initializer_list<Chord> chords) {
    std::set<std::uint32_t> s;
    for (const auto& c : chords) s.insert(c.id);
    return s;
  }
};

// With t held elsewhere only assist is registered, so the teardown must not touch t.
TEST_F(KeyRegistrarTest, ARecordingRegistersItsChordsAndItsTeardownGivesBackOnlyThoseItHolds) {
  shortcuts.hold_elsewhere(t);
  KeyBinding binding = register_recording_keys(registrar, 1, {a, t});
  EXPECT_TRUE(binding.assist_registered);
  EXPECT_FALSE(binding.tuck_registered);
  EXPECT_EQ(shortcuts.registered(), ids({a}));

  release_keys(registrar, 1, binding);
  EXPECT_FALSE(binding.assist_registered);
  EXPECT_TRUE(shortcuts.registered().empty());
  // The recorded calls are counted because the registered set alone would not reveal a needless
  // unregister of t.
  int unregisters = 0;
  for (const auto& call : shortcuts.calls()) {
    if (call.op == FakeShortcuts::Op::Unregister) {
      ++unregisters;
      EXPECT_EQ(call.chord, a);
    }
  }
  EXPECT_EQ(unregisters, 1);
}

TEST_F(KeyRegistrarTest, ALateTeardownLeavesTheNextRecordingsChordsAlone) {
  KeyBinding first = register_recording_keys(registrar, 1, {a, t});
  // Takes a again while the first recording still has its flag set; the owner of a becomes 2 and
  // that of t stays 1.
  KeyBinding second = register_recording_keys(registrar, 2, {a, x});
  EXPECT_TRUE(second.assist_registered && second.tuck_registered);

  // The first binding still says a is registered, so the generation check in give_back is what
  // keeps a in place.
  release_keys(registrar, 1, first);
  EXPECT_EQ(shortcuts.registered(), ids({a, x})) << "t was the first recording's alone";
  release_keys(registrar, 2, second);
  EXPECT_TRUE(shortcuts.registered().empty());
}

TEST_F(KeyRegistrarTest, NothingIsRegisteredOnceTheMainLoopHasEnded) {
  main_loop_running = false;
  KeyBinding binding = register_recording_keys(registrar, 1, {a, t});
  EXPECT_FALSE(binding.assist_registered || binding.tuck_registered);
  // An empty call list shows that the fake was not even asked, not merely that it refused.
  EXPECT_TRUE(shortcuts.calls().empty());
}

// Each row starts a recording, alters what is held elsewhere, changes the chords, and then checks
// the answer, the stored pair and the registered ids.
TEST_F(KeyRegistrarTest, ChangingTheChordsOfARunningRecording) {
  struct Row {
    const char* name;
    LectureChords start;
    std::vector<Chord> held_elsewhere_at_start;  // never registered by the start
    std::vector<Chord> held_elsewhere;           // then, before the change
    LectureChords wanted;
    bool ok;
    LectureChords after;
    std::set<std::uint32_t> registered;
  };
  // In the "tuck held elsewhere" row x registers and y fails, so x must be given back and both old
  // chords return. The "same pair" rows succeed even when t stays unavailable, since an unchanged
  // chord cannot fail the change.
  const Row rows[] = {
      {"new pair", {a, t}, {}, {}, {x, y}, true, {x, y}, ids({x, y})},
      {"swap", {a, t}, {}, {}, {t, a}, true, {t, a}, ids({a, t})},
      {"same pair retries the unregistered", {a, t}, {t}, {}, {a, t}, true, {a, t}, ids({a, t})},
      {"same pair, tuck still held elsewhere", {a, t}, {t}, {t}, {a, t}, true, {a, t}, ids({a})},
      {"tuck held elsewhere", {a, t}, {}, {y}, {x, y}, false, {a, t}, ids({a, t})},
      {"assist held elsewhere", {a, t}, {}, {x}, {x, y}, false, {a, t}, ids({a, t})},
      {"only tuck changes and fails", {a, t}, {}, {y}, {a, y}, false, {a, t}, ids({a, t})},
  };
  for (const auto& row : rows) {
    // Every row has its own fake and registrar instead of the fixture's, so holds from one row
    // cannot affect the next.
    FakeShortcuts fresh;
    KeyRegistrar r(fresh, [](const std::function<void()>& work) {
      work();
      return true;
    });
    for (const auto& c : row.held_elsewhere_at_start) fresh.hold_elsewhere(c);
    KeyBinding binding = register_recording_keys(r, 1, row.start);
    // Lifted only after the start, so the recording begins with an unregistered chord that the
    // change can then retry.
    for (const auto& c : row.held_elsewhere_at_start) fresh.hold_elsewhere(c, false);
    // Comes after the lifting above, so a chord listed in both columns ends up held elsewhere
    // again.
    for (const auto& c : row.held_elsewhere) fresh.hold_elsewhere(c);

    auto result = change_keys(r, 1, binding, row.wanted);
    EXPECT_EQ(result.has_value(), row.ok) << row.name;
    if (!row.ok) {
      EXPECT_EQ(result.error(), "another app has those keys") << row.name;
    }
    EXPECT_EQ((LectureChords{binding.assist, binding.tuck}), row.after) << row.name;
    EXPECT_EQ(fresh.registered(), row.registered) << row.name;
    // The flags must agree with the system after a rollback too, since release_keys gives back
    // only what they mark.
    EXPECT_EQ(binding.assist_registered, row.registered.contains(binding.assist.id)) << row.name;
    EXPECT_EQ(binding.tuck_registered, row.registered.contains(binding.tuck.id)) << row.name;
  }
}

// The binding starts as a registered and t not. Once t is free, the pending pair {x, t} swaps a
// for x and retries t although its text did not change.
TEST_F(KeyRegistrarTest, PendingKeysReplaceChangedChordsAndRetryTheOthers) {
  shortcuts.hold_elsewhere(t);
  KeyBinding binding = register_recording_keys(registrar, 1, {a, t});
  shortcuts.hold_elsewhere(t, false);

  apply_pending_keys(registrar, 1, binding, {x, t});
  EXPECT_EQ(binding.assist, x);
  EXPECT_TRUE(binding.assist_registered);
  EXPECT_TRUE(binding.tuck_registered) << "the unchanged tuck chord is tried again";
  EXPECT_EQ(shortcuts.registered(), ids({x, t}));
}

TEST_F(KeyRegistrarTest, KeysTryAnswersWithoutKeepingAnything) {
  shortcuts.hold_elsewhere(y);
  // Covers the case of a chord we already hold: the try answers true and must leave a registered,
  // as the last check confirms.
  registrar.take(1, a);
  EXPECT_EQ(keys_try(registrar, "Mod+Shift+Space"), true);
  // x is free, so it is registered and given back within the call, which is why it is absent from
  // the final set.
  EXPECT_EQ(keys_try(registrar, "Alt+Shift+KeyA"), true);
  EXPECT_EQ(keys_try(registrar, "Alt+Shift+KeyB"), false);
  EXPECT_EQ(keys_try(registrar, "Mod+KeyA").error(), "not a lecture key: Mod+KeyA");
  EXPECT_EQ(shortcuts.registered(), ids({a}));
}

}  // namespace
}  // namespace vl::keys

namespace vl::keys {
namespace {

// The reader does not judge the texts: "a" is accepted as a string here, and only the parser would
// refuse it.
TEST(ReadLectureKeys, ObjectOrArrayWithEmptyTextsForMissingMembers) {
  struct Row {
    std::string_view text;
    // An empty optional marks a row that must fail, and only then is the error column compared.
    std::optional<std::pair<std::string, std::string>> keys;
    std::string error;
  };
  const Row rows[] = {
      {R"({"assist":"Mod+F5","tuck":"Alt+F4","x":1})", std::pair{"Mod+F5", "Alt+F4"}, ""},
      {R"({"tuck":"Alt+F4"})", std::pair{"", "Alt+F4"}, ""},
      {R"(["Mod+F5"])", std::pair{"Mod+F5", ""}, ""},
      {R"([])", std::pair{"", ""}, ""},
      {R"({"assist":"a","assist":"b"})", std::nullopt, "duplicate field `assist`"},
      {R"({"assist":null})", std::nullopt, "invalid type: null, expected a string"},
      {R"(["a","b","c"])", std::nullopt, "invalid length 3, expected 2 elements in sequence"},
      {R"(true)", std::nullopt, "invalid type: boolean `true`, expected struct LectureKeys"},
  };
  for (const auto& row : rows) {
    auto doc = json::read(row.text);
    // The row's text must be valid JSON, so that a failure below comes from read_lecture_keys and
    // not from the JSON reader.
    ASSERT_TRUE(doc.has_value());
    auto keys = read_lecture_keys(doc->root());
    if (row.keys) {
      ASSERT_TRUE(keys.has_value()) << row.text << ": " << keys.error();
      EXPECT_EQ(keys->assist, row.keys->first);
      EXPECT_EQ(keys->tuck, row.keys->second);
    } else {
      ASSERT_FALSE(keys.has_value()) << row.text;
      EXPECT_EQ(keys.error(), row.error) << row.text;
    }
  }
}

}  // namespace
}  // namespace vl::keys
