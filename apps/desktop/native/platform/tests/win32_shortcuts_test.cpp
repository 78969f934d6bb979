/*
 * Registers system-wide hotkeys through one or two backends in the same process and checks who
 * holds a chord, when it becomes free and what reaches the handler. The key mapping is tested
 * alone, without registering anything. The delivery test feeds keystrokes to the system with
 * SendInput and waits on a condition variable until the handler has recorded a press. The chords
 * are shared with the whole desktop, so a test fails if another program already holds one it
 * needs.
 */
#include "vl/platform/windows/win32_shortcuts.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vl::platform {
namespace {

using namespace std::chrono_literals;

// Letter codes are consecutive, so A + 7 is H; in the same way F1 + 3 below is F4.
constexpr Chord kCtrlShiftH = make_chord(kModControl | kModShift, kCodeKeyA + 7);
constexpr Chord kCtrlShiftSpace = make_chord(kModControl | kModShift, kCodeSpace);
constexpr Chord kAltF4 = make_chord(kModAlt, kCodeF1 + 3);

TEST(Win32Shortcuts, ChordsMapToTheSystemsKeysAndModifiers) {
  const struct {
    std::uint8_t code;
    unsigned vk;
  } keys[] = {{kCodeKeyA, 'A'}, {kCodeKeyA + 25, 'Z'}, {kCodeDigit0, '0'}, {kCodeDigit0 + 9, '9'},
              {kCodeSpace, VK_SPACE}, {kCodeF1, VK_F1}, {kCodeF1 + 11, VK_F12}, {kCodeF1 + 12, 0},
              {kCodeKeyA + 26, 0}, {0, 0}};
  // The table takes both ends of the letter, digit and function key ranges, and the codes just
  // past Z and F12, which like code 0 give 0, no key.
  for (const auto& k : keys) EXPECT_EQ(virtual_key_of(k.code), k.vk) << int(k.code);
  EXPECT_EQ(hotkey_modifiers_of(kModControl | kModShift), unsigned{MOD_CONTROL | MOD_SHIFT});
  EXPECT_EQ(hotkey_modifiers_of(kModAlt), unsigned{MOD_ALT});
}

TEST(Win32Shortcuts, AChordHeldElsewhereIsRefusedUntilItIsGivenBack) {
  Win32Shortcuts ours, other;
  ASSERT_TRUE(other.register_chord(kCtrlShiftH));
  // The system grants a hotkey to one registration at a time, even within a single process, so the
  // second backend is refused and must not count the chord as its own.
  EXPECT_FALSE(ours.register_chord(kCtrlShiftH));
  EXPECT_FALSE(ours.is_registered(kCtrlShiftH));
  EXPECT_TRUE(ours.register_chord(kCtrlShiftSpace));
  EXPECT_TRUE(ours.register_chord(kCtrlShiftSpace)) << "a chord we hold already";
  EXPECT_TRUE(ours.register_chord(kAltF4));

  other.unregister_chord(kCtrlShiftH);
  EXPECT_TRUE(ours.register_chord(kCtrlShiftH));
  EXPECT_TRUE(ours.is_registered(kCtrlShiftH));

  ours.unregister_chord(kCtrlShiftSpace);
  EXPECT_FALSE(ours.is_registered(kCtrlShiftSpace));
  EXPECT_TRUE(other.register_chord(kCtrlShiftSpace));
  ours.unregister_chord(kCtrlShiftSpace) ;  // not ours: ignored
  EXPECT_TRUE(other.is_registered(kCtrlShiftSpace));
}

TEST(Win32Shortcuts, AnEndedBackendGivesItsChordsBack) {
  {
    Win32Shortcuts first;
    ASSERT_TRUE(first.register_chord(kAltF4));
  }
  // The first backend is destroyed at the end of the block above, before this one asks. Other
  // tests use the same chord, so one left registered would make them fail too.
  Win32Shortcuts next;
  EXPECT_TRUE(next.register_chord(kAltF4));
}

// Presses the keys in order and releases them in reverse, as a person would.
void type(std::vector<WORD> keys) {
  std::vector<INPUT> inputs;
  for (WORD k : keys) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = k;
    inputs.push_back(in);
  }
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = *it;
    in.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(in);
  }
  // One call for all events keeps other input from coming between them; Ctrl, Shift, H makes six,
  // three down and three up.
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

TEST(Win32Shortcuts, DeliversOnePressOfARegisteredChord) {
  Win32Shortcuts ours;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<Chord, bool>> seen;
  // The handler may run on another thread than the test's, so seen is touched only under mu.
  ours.set_handler([&](const Chord& c, bool pressed) {
    std::lock_guard g(mu);
    seen.emplace_back(c, pressed);
    cv.notify_all();
  });
  ASSERT_TRUE(ours.register_chord(kCtrlShiftH));
  type({VK_CONTROL, 'H'});  // not our chord: Shift is missing
  type({VK_CONTROL, VK_SHIFT, 'H'});
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return !seen.empty(); })) << "no press arrived";
    // Running out of time is the good outcome here: the wait leaves 300 ms for a second event,
    // such as a release, and the comparison of the whole list below decides.
    cv.wait_for(l, 300ms, [&] { return seen.size() > 1; });
    EXPECT_EQ(seen, (std::vector<std::pair<Chord, bool>>{{kCtrlShiftH, true}}));
  }
  ours.unregister_chord(kCtrlShiftH);
  type({VK_CONTROL, VK_SHIFT, 'H'});
  // Slept without holding mu, so that a stray press could still be recorded and show in the count
  // below.
  std::this_thread::sleep_for(300ms);  // nothing may arrive
  std::lock_guard g(mu);
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace vl::platform
