#pragma once
// What a recorder test sees of the pages: every emitted event in order, with the emitting thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vl/recorder/status.hpp"
#include "vl/support/thread.hpp"

namespace vl::recorder::testing {

struct Emitted {
  std::string event;
  std::string payload;
  std::string thread;
  friend bool operator==(const Emitted& a, const Emitted& b) { return a.event == b.event && a.payload == b.payload; }
};

class EventLog {
 public:
  EmitFn emitter() {
    return [this](std::string_view event, std::string payload) {
      std::lock_guard g(mu_);
      events_.push_back({std::string(event), std::move(payload), current_thread_name()});
      cv_.notify_all();
    };
  }
  std::vector<Emitted> events() const {
    std::lock_guard g(mu_);
    return events_;
  }
  // "event payload" lines, the shape most tests compare.
  std::vector<std::string> lines() const {
    std::lock_guard g(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.event + " " + e.payload);
    return out;
  }
  void clear() {
    std::lock_guard g(mu_);
    events_.clear();
  }
  // Waits (on real time, for threads that emit) until an event's line holds `needle`.
  bool wait_for_line(std::string_view needle, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& e : events_) {
        if ((e.event + " " + e.payload).find(needle) != std::string::npos) return true;
      }
      return false;
    });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Emitted> events_;
};

}  // namespace vl::recorder::testing
