#include "vl/support/clock.hpp"

namespace vl {

// Never destroyed: threads still reading the time when the program ends with exit() (the capture
// thread, the island's delays) must not find a destroyed clock.
const Clock& steady_clock() {
  static const SteadyClock* const clock = new SteadyClock;
  return *clock;
}

Instant ManualClock::now() const {
  std::lock_guard g(mu_);
  return now_;
}

void ManualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                             Instant deadline) const {
  {
    std::lock_guard g(mu_);
    if (now_ >= deadline) return;
    waiting_.insert(&cv);
    ++waits_begun_;
  }
  // advance() cannot take the caller's lock, so a notify may fall between the registration above
  // and the wait below. The short real timeout bounds that window; returning early is allowed.
  cv.wait_for(lock, std::chrono::milliseconds(2));
  std::lock_guard g(mu_);
  waiting_.erase(waiting_.find(&cv));
}

void ManualClock::advance(Duration by) {
  {
    std::lock_guard g(mu_);
    now_ += by;
  }
  wake_all();
}

void ManualClock::set(Instant to) {
  {
    std::lock_guard g(mu_);
    now_ = to;
  }
  wake_all();
}

std::size_t ManualClock::waiters() const {
  std::lock_guard g(mu_);
  return waiting_.size();
}

std::uint64_t ManualClock::waits_begun() const {
  std::lock_guard g(mu_);
  return waits_begun_;
}

void ManualClock::wake_all() const {
  std::lock_guard g(mu_);
  for (auto* cv : waiting_) cv->notify_all();
}

}  // namespace vl
