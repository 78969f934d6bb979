#pragma once
// A one-shot reply: the receiving side waits for at most one value; a sender dropped without
// answering wakes the receiver with nullopt, so a lost reply is never a hang.

#include <memory>
#include <optional>
#include <utility>

#include "vl/support/channel.hpp"

namespace vl {

template <class T>
class ReplySender {
 public:
  explicit ReplySender(Sender<T> tx) : tx_(std::move(tx)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&&) noexcept = default;
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;

  // Answers once; later calls do nothing. False when nobody waits any more.
  bool send(T value) {
    if (!tx_) return false;
    bool ok = tx_.send(std::move(value));
    tx_ = Sender<T>();
    return ok;
  }

 private:
  Sender<T> tx_;
};

template <class T>
class ReplyReceiver {
 public:
  explicit ReplyReceiver(Receiver<T> rx) : rx_(std::move(rx)) {}
  std::optional<T> wait() { return rx_.recv(); }
  std::optional<T> wait_until(Instant deadline, const Clock& clock) { return rx_.recv_until(deadline, clock); }
  std::optional<T> try_take() { return rx_.try_recv(); }

 private:
  Receiver<T> rx_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply() {
  auto [tx, rx] = make_channel<T>();
  return {ReplySender<T>(std::move(tx)), ReplyReceiver<T>(std::move(rx))};
}

}  // namespace vl
