/*
 * Decides chord registrations from two in-memory id sets: those held here and those marked as held
 * elsewhere. Register, unregister and query calls are logged with the calling thread's name. One
 * mutex guards the sets, the log and the handler.
 */
#include "vl/platform/fake/fake_shortcuts.hpp"

#include "vl/support/thread.hpp"

namespace vl::platform {

bool FakeShortcuts::register_chord(const Chord& chord) {
  std::lock_guard g(mu_);
  // Our own hold wins: a chord registered here registers again even if hold_elsewhere() named it
  // later.
  bool ok = ours_.contains(chord.id) || !others_.contains(chord.id);
  if (ok) ours_.insert(chord.id);
  calls_.push_back({Op::Register, chord, ok, current_thread_name()});
  return ok;
}

void FakeShortcuts::unregister_chord(const Chord& chord) {
  std::lock_guard g(mu_);
  ours_.erase(chord.id);
  calls_.push_back({Op::Unregister, chord, false, current_thread_name()});
}

bool FakeShortcuts::is_registered(const Chord& chord) const {
  std::lock_guard g(mu_);
  bool held = ours_.contains(chord.id);
  calls_.push_back({Op::Query, chord, held, current_thread_name()});
  return held;
}

void FakeShortcuts::set_handler(Handler handler) {
  std::lock_guard g(mu_);
  handler_ = std::move(handler);
}

bool FakeShortcuts::has_handler() const {
  std::lock_guard g(mu_);
  return static_cast<bool>(handler_);
}

void FakeShortcuts::hold_elsewhere(const Chord& chord, bool held) {
  std::lock_guard g(mu_);
  if (held) {
    others_.insert(chord.id);
  } else {
    others_.erase(chord.id);
  }
}

void FakeShortcuts::inject(const Chord& chord, bool pressed) {
  Handler h;
  {
    // Copied under the lock but called after it is released, so the handler can itself call
    // methods that take mu_.
    std::lock_guard g(mu_);
    h = handler_;
  }
  if (h) h(chord, pressed);
}

std::vector<FakeShortcuts::Call> FakeShortcuts::calls() const {
  std::lock_guard g(mu_);
  return calls_;
}

std::set<std::uint32_t> FakeShortcuts::registered() const {
  std::lock_guard g(mu_);
  return ours_;
}

}  // namespace vl::platform
