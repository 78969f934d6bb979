#pragma once
// The island's delayed work (the tuck after a hide, the settles after a fit or a close): each delay
// is a thread of its own that only waits and then posts its task to the main thread, where the task
// checks its generation before it acts.
//
// Threading: after() may be called from any thread; the task runs on the main thread.

#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vl/support/clock.hpp"
#include "vl/support/thread.hpp"

namespace vl::mascot {

class Delays {
 public:
  using Task = std::move_only_function<void()>;
  virtual ~Delays() = default;
  // Runs `task` on the main thread once `delay` has passed, from a thread named `name`; a task that
  // cannot be posted is dropped. The error is the system's text when the thread cannot start.
  virtual std::expected<void, std::string> after(std::string name, Duration delay, Task task) = 0;
};

// One named thread per delay, waiting on `clock`. It owns its threads: those that have ended are
// joined at the next after(), the rest when it goes (their tasks are then dropped).
class ThreadDelays final : public Delays {
 public:
  using Post = std::function<bool(Task)>;
  ThreadDelays(const Clock& clock, Post post);
  ~ThreadDelays() override;
  ThreadDelays(const ThreadDelays&) = delete;
  ThreadDelays& operator=(const ThreadDelays&) = delete;

  std::expected<void, std::string> after(std::string name, Duration delay, Task task) override;

 private:
  struct Sleeper {
    std::optional<Thread> thread;
    bool done = false;
  };
  const Clock& clock_;
  Post post_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool stopping_ = false;
  std::list<Sleeper> sleepers_;
};

}  // namespace vl::mascot
