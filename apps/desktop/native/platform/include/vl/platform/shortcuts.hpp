#pragma once
// System-wide keyboard shortcuts: chords that reach this program while another one has the focus.
//
// Threading: a backend is used from one thread only, the thread that owns it (the main thread in
// the program). The handler is called on that thread too, or, where the system reports presses on a
// thread of the backend's own, there (each backend says which). The shell makes other threads' calls
// hop to the owner, and runs calls already on it inline.

#include <functional>

#include "vl/platform/chord.hpp"

namespace vl::platform {

class GlobalShortcuts {
 public:
  using Handler = std::function<void(const Chord&, bool pressed)>;

  virtual ~GlobalShortcuts() = default;

  // True when the system took the chord for us; false when another program holds it or the system
  // refused it for any other reason. Registering a chord we hold already answers true.
  virtual bool register_chord(const Chord& chord) = 0;
  // Gives the chord back; a chord we do not hold is ignored.
  virtual void unregister_chord(const Chord& chord) = 0;
  // Whether this program holds a chord with this id.
  virtual bool is_registered(const Chord& chord) const = 0;
  // Where presses and releases of our chords go. A key held down is one press.
  virtual void set_handler(Handler handler) = 0;
};

}  // namespace vl::platform
