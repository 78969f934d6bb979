#pragma once
// Global shortcuts for tests: chords "held by other programs" are refused, every call is logged
// with the name of the thread that made it (to prove which thread does the system work), and
// presses are injected by the test.

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vl/platform/shortcuts.hpp"

namespace vl::platform {

class FakeShortcuts final : public GlobalShortcuts {
 public:
  enum class Op { Register, Unregister, Query };
  struct Call {
    Op op;
    Chord chord;
    bool result;         // what register/is_registered answered; false for unregister
    std::string thread;  // the caller's full thread name
  };

  bool register_chord(const Chord& chord) override;
  void unregister_chord(const Chord& chord) override;
  bool is_registered(const Chord& chord) const override;
  void set_handler(Handler handler) override;

  // Another program takes (or gives back) a chord: registering it fails from now on.
  void hold_elsewhere(const Chord& chord, bool held = true);
  // Delivers a press or release as the system would, on the calling thread.
  void inject(const Chord& chord, bool pressed);

  std::vector<Call> calls() const;
  std::set<std::uint32_t> registered() const;  // the ids we hold now
  bool has_handler() const;

 private:
  mutable std::mutex mu_;
  std::set<std::uint32_t> others_;
  std::set<std::uint32_t> ours_;
  mutable std::vector<Call> calls_;
  Handler handler_;
};

}  // namespace vl::platform
