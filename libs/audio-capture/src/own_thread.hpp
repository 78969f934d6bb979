#pragma once
// Which threads belong to a supervisor: its own, and the capture thread of its current stream
// while that thread is inside the stream's data or error path. A handle released on one of them
// must not join the supervisor: the supervisor would be waiting for itself, or waiting to join
// the very capture thread that waits for it.

#include <thread>

namespace vl::capture {

// While it lives, the calling thread counts as one of `supervisor`'s.
class OnSupervisorsBehalf {
 public:
  explicit OnSupervisorsBehalf(std::thread::id supervisor) noexcept;
  ~OnSupervisorsBehalf();
  OnSupervisorsBehalf(const OnSupervisorsBehalf&) = delete;
  OnSupervisorsBehalf& operator=(const OnSupervisorsBehalf&) = delete;

 private:
  std::thread::id previous_;
};

// Whether the calling thread is `supervisor` or works on its behalf right now.
bool on_supervisors_thread(std::thread::id supervisor);

}  // namespace vl::capture
