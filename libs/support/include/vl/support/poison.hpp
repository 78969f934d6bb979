#pragma once
// A value under a mutex that remembers a holder that failed. A guard released while an exception is
// unwinding, or one whose holder called poison(), marks the lock poisoned; every later lock() then
// answers "{name} is poisoned" instead of handing out a value that may be half-changed.

#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace vl {

template <class T>
class PoisonLock {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), unwinding_(o.unwinding_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > unwinding_) owner_->poisoned_ = true;
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // Marks the value as left in a broken state by this holder.
    void poison() const { owner_->poisoned_ = true; }

   private:
    friend class PoisonLock;
    explicit Guard(PoisonLock* owner)
        : owner_(owner), lock_(owner->mu_), unwinding_(std::uncaught_exceptions()) {}
    PoisonLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  template <class... Args>
  explicit PoisonLock(std::string_view name, Args&&... args)
      : name_(name), value_(std::forward<Args>(args)...) {}

  // The value, or the text "{name} is poisoned".
  std::expected<Guard, std::string> lock() {
    Guard g(this);
    if (poisoned_) return std::unexpected(name_ + " is poisoned");
    return g;
  }

  bool is_poisoned() const {
    std::lock_guard g(mu_);
    return poisoned_;
  }

 private:
  std::string name_;
  mutable std::mutex mu_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace vl
