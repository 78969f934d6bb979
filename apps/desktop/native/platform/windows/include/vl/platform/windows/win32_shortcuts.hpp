#pragma once
// Global shortcuts on Windows: each chord a hot key (RegisterHotKey) of a thread of the backend's
// own, "vl-hotkeys", which runs a message loop for the hot keys' WM_HOTKEY messages. The system
// refuses a chord another program (or another thread) holds. Calls from the owner's thread hop to
// the hot-key thread and wait for its answer; presses are handed to the handler on the hot-key
// thread. The system reports no release of a hot key, so only presses arrive, one per press of the
// chord however long it is held (MOD_NOREPEAT).

#include <memory>

#include "vl/platform/shortcuts.hpp"

namespace vl::platform {

// The virtual-key code of a chord's key code, 0 for a code outside the chord table.
unsigned virtual_key_of(std::uint8_t code);
// The hot-key modifier bits (MOD_ALT, MOD_CONTROL, MOD_SHIFT) of a chord's modifiers.
unsigned hotkey_modifiers_of(std::uint32_t mods);

class Win32Shortcuts final : public GlobalShortcuts {
 public:
  Win32Shortcuts();
  ~Win32Shortcuts() override;
  Win32Shortcuts(const Win32Shortcuts&) = delete;
  Win32Shortcuts& operator=(const Win32Shortcuts&) = delete;

  bool register_chord(const Chord& chord) override;
  void unregister_chord(const Chord& chord) override;
  bool is_registered(const Chord& chord) const override;
  void set_handler(Handler handler) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vl::platform
