#pragma once
// A deadline timer that is armed again only for an earlier time than the one it waits for. The
// session's deadlines move with every batch sent and every wake-up (the send allowance, the ping
// and silence deadlines), so re-arming each time would cost a timer system call and a cancelled
// handler per audio chunk; instead a wait armed for an earlier time fires, finds the deadline
// moved and waits again for the rest. Runs on the strand of the executor it is made with.

#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core.hpp"

namespace vl::client {

// Runs its owner's `on_due` once the time it was last set to has passed.
class Alarm {
 public:
  virtual ~Alarm() = default;
  // `on_due` runs once `at` has passed, unless the deadline is set again first; none: nothing is due.
  virtual void set(std::optional<Instant> at) = 0;
};

// The alarm on the steady clock.
class LazyAlarm final : public Alarm, public std::enable_shared_from_this<LazyAlarm> {
 public:
  template <class Executor>
  LazyAlarm(const Executor& executor, std::function<void()> on_due) : timer_(executor), on_due_(std::move(on_due)) {}

  void set(std::optional<Instant> at) override {
    due_ = at;
    if (at && (!armed_ || *at < *armed_)) arm(*at);
  }

 private:
  void arm(Instant at) {
    armed_ = at;
    const std::uint64_t generation = ++generation_;
    timer_.expires_at(at);  // a wait armed before ends as cancelled
    timer_.async_wait([weak = weak_from_this(), generation](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (!self || ec || self->generation_ != generation) return;
      self->armed_.reset();
      if (!self->due_) return;
      if (std::chrono::steady_clock::now() < *self->due_) {
        self->arm(*self->due_);
        return;
      }
      self->due_.reset();
      self->on_due_();
    });
  }

  boost::asio::steady_timer timer_;
  std::function<void()> on_due_;
  std::optional<Instant> due_;
  std::optional<Instant> armed_;
  std::uint64_t generation_ = 0;
};

}  // namespace vl::client
