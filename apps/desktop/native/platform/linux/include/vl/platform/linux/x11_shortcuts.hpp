#pragma once
// Global shortcuts on Linux. Under X11 each chord is a key grab on the root window; a grab the
// server refuses (BadAccess) means another program holds the chord. Wayland has no global grab, so
// there every chord is reported as taken.
//
// Threading: as GlobalShortcuts. Key events are read by dispatch() when connection_fd() is
// readable: either the default GLib main loop watches it (watch_main_loop), or the owner polls it
// and calls dispatch(). The handler runs inside dispatch().

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "vl/platform/shortcuts.hpp"

namespace vl::platform {

class X11Shortcuts final : public GlobalShortcuts {
 public:
  // Opens its own connection to `display` (nullptr: $DISPLAY).
  static std::expected<std::unique_ptr<X11Shortcuts>, std::string> open(const char* display = nullptr);
  ~X11Shortcuts() override;
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  bool register_chord(const Chord& chord) override;
  void unregister_chord(const Chord& chord) override;
  bool is_registered(const Chord& chord) const override;
  void set_handler(Handler handler) override;

  int connection_fd() const;
  // Lets the default GLib main context (the program's event loop) call dispatch() whenever the
  // connection is readable, until this object ends.
  void watch_main_loop();
  // Reads every pending key event and hands the presses and releases of our chords to the handler.
  void dispatch();

 private:
  struct Impl;
  explicit X11Shortcuts(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Where no global grab exists (Wayland): nothing can be registered.
class UnavailableShortcuts final : public GlobalShortcuts {
 public:
  bool register_chord(const Chord&) override { return false; }
  void unregister_chord(const Chord&) override {}
  bool is_registered(const Chord&) const override { return false; }
  void set_handler(Handler) override {}
};

// The backend for this session: X11 grabs, watched by the default main loop, when an X display is
// reachable and the session is not Wayland's, otherwise UnavailableShortcuts.
std::unique_ptr<GlobalShortcuts> open_linux_shortcuts();

}  // namespace vl::platform
