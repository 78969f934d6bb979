#pragma once

#include "vl/platform/instance_channel.hpp"

#include <chrono>
#include <cstddef>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

namespace vl::testing {

// What a first instance heard through its hand-over handler.
class Heard {
 public:
  vl::platform::HandoverHandler handler() {
    return [this](vl::platform::Handover h) {
      std::lock_guard g(mu_);
      got_.push_back(std::move(h));
      // Once: a later hand-over may come before the next wait_for.
      if (waiting_ && got_.size() >= want_) {
        waiting_->set_value();
        waiting_.reset();
      }
    };
  }
  // Waits for the n-th hand-over (bounded, it is not a timer of the code).
  bool wait_for(std::size_t n) {
    std::future<void> f;
    {
      std::lock_guard g(mu_);
      if (got_.size() >= n) return true;
      want_ = n;
      waiting_.emplace();
      f = waiting_->get_future();
    }
    return f.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }
  std::vector<vl::platform::Handover> got() {
    std::lock_guard g(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::vector<vl::platform::Handover> got_;
  std::size_t want_ = 0;
  std::optional<std::promise<void>> waiting_;
};

}  // namespace vl::testing
