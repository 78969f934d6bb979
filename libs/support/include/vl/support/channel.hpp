#pragma once
// An unbounded multi-producer channel. Senders are copyable; the channel closes for the receiver
// when every sender is gone (or close() is called) and what was sent before is still delivered.
// send() never blocks. A receiver dropped first makes later sends fail and drops what is queued.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "vl/support/clock.hpp"

namespace vl {

namespace detail {
template <class T>
struct ChannelCore {
  std::mutex mu;
  // recv() waits on `plain` and recv_until() on `timed` (a Clock waits on the latter kind). Each
  // counts its waiters under `mu`, so that a send wakes only a cv somebody is waiting on: a sender
  // that finds no waiter has queued its value before any later waiter looks at the queue.
  std::condition_variable plain;
  std::condition_variable_any timed;
  std::size_t plain_waiters = 0;
  std::size_t timed_waiters = 0;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool closed = false;
  // Called (without the lock) after each send and on close. Held by a shared pointer so that a
  // send takes its own reference to it without copying the callable.
  std::shared_ptr<const std::function<void()>> notify;

  void poke(std::unique_lock<std::mutex>& lock) {
    auto n = notify;
    const bool wake_plain = plain_waiters != 0;
    const bool wake_timed = timed_waiters != 0;
    lock.unlock();
    if (wake_plain) plain.notify_all();
    if (wake_timed) timed.notify_all();
    if (n) (*n)();
  }
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { add(); }
  Sender(const Sender& o) : core_(o.core_) { add(); }
  Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(core_, o.core_);
    return *this;
  }
  ~Sender() { release(); }

  // False when the receiver is gone (the value is dropped) or the sender is empty.
  bool send(T value) const {
    if (!core_) return false;
    std::unique_lock lock(core_->mu);
    if (!core_->receiver_alive || core_->closed) return false;
    core_->items.push_back(std::move(value));
    core_->poke(lock);
    return true;
  }

  bool receiver_alive() const {
    if (!core_) return false;
    std::lock_guard g(core_->mu);
    return core_->receiver_alive;
  }

  explicit operator bool() const { return core_ != nullptr; }

 private:
  void add() {
    if (!core_) return;
    std::lock_guard g(core_->mu);
    ++core_->senders;
  }
  void release() {
    if (!core_) return;
    std::unique_lock lock(core_->mu);
    if (--core_->senders == 0) {
      core_->closed = true;
      core_->poke(lock);
    }
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      drop();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { drop(); }

  // Blocks until a value arrives; nullopt once the channel is closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(core_->mu);
    if (core_->items.empty() && !core_->closed) {
      ++core_->plain_waiters;
      core_->plain.wait(lock, [&] { return !core_->items.empty() || core_->closed; });
      --core_->plain_waiters;
    }
    return take(lock);
  }

  // Blocks until a value arrives or `clock` reaches `deadline`; nullopt on timeout or when closed
  // and drained (closed() tells which).
  std::optional<T> recv_until(Instant deadline, const Clock& clock) {
    std::unique_lock lock(core_->mu);
    if (core_->items.empty() && !core_->closed) {
      ++core_->timed_waiters;
      while (core_->items.empty() && !core_->closed && clock.now() < deadline) {
        clock.wait_until(lock, core_->timed, deadline);
      }
      --core_->timed_waiters;
    }
    return take(lock);
  }

  std::optional<T> try_recv() {
    std::unique_lock lock(core_->mu);
    return take(lock);
  }

  // True when no sender is left (values may still be queued).
  bool closed() const {
    std::lock_guard g(core_->mu);
    return core_->closed;
  }

  // Closes the channel from the receiving side: later sends fail, queued values stay readable.
  void close() {
    std::unique_lock lock(core_->mu);
    core_->closed = true;
    core_->poke(lock);
  }

  // Installs a callback run after every send and on close, on the sending thread, without the
  // channel's lock held. Lets an event loop learn that the channel has work. Must not block.
  void set_notify(std::function<void()> fn) {
    auto held = fn ? std::make_shared<const std::function<void()>>(std::move(fn)) : nullptr;
    std::lock_guard g(core_->mu);
    core_->notify = std::move(held);
  }

  explicit operator bool() const { return core_ != nullptr; }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (core_->items.empty()) return std::nullopt;
    std::optional<T> v(std::move(core_->items.front()));
    core_->items.pop_front();
    return v;
  }
  void drop() {
    if (!core_) return;
    std::unique_lock lock(core_->mu);
    core_->receiver_alive = false;
    core_->items.clear();
    core_->notify = nullptr;
    lock.unlock();
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace vl
