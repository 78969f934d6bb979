#pragma once
// Injectable time. Every delay and timeout in the system goes through a Clock, so tests drive time
// by hand (ManualClock) and never sleep to wait for a timer.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace vl {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  // Blocks on `cv` (with `lock` held on entry and exit) until notified or until this clock reaches
  // `deadline`. May return early (spuriously): callers re-check their condition and now().
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                          Instant deadline) const = 0;
};

// The real steady clock.
class SteadyClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                  Instant deadline) const override {
    cv.wait_until(lock, deadline);
  }
};

// The process-wide steady clock, for production wiring.
const Clock& steady_clock();

// A clock that moves only when a test calls advance(). Waiters registered through wait_until are
// woken whenever time moves. Thread-safe.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Instant start = Instant{} + std::chrono::hours(1)) : now_(start) {}

  Instant now() const override;
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                  Instant deadline) const override;

  void advance(Duration by);
  void set(Instant to);
  // How many threads are blocked in wait_until right now: lets a test wait until a worker has
  // reached its timed wait before moving time.
  std::size_t waiters() const;
  // How many timed waits have begun, each after finding its deadline still ahead of now(). A count
  // taken after advance() that later grows shows that a waiter has seen the new time and kept
  // waiting (waiters re-enter their wait every few milliseconds of real time).
  std::uint64_t waits_begun() const;

 private:
  void wake_all() const;

  mutable std::mutex mu_;
  Instant now_;
  mutable std::multiset<std::condition_variable_any*> waiting_;
  mutable std::uint64_t waits_begun_ = 0;
};

}  // namespace vl
