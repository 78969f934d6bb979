#pragma once
// The program's main thread for recorder tests: a thread with a queue, which the test can end so
// that later posts fail.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "vl/support/thread.hpp"

namespace vl::recorder::testing {

class FakeMain {
 public:
  FakeMain() : thread_([this] { run(); }) {}
  ~FakeMain() { end(); }
  bool post(std::move_only_function<void()> work) {
    std::lock_guard g(mu_);
    if (ended_) return false;
    queue_.push_back(std::move(work));
    cv_.notify_all();
    return true;
  }
  bool on_main() const { return std::this_thread::get_id() == thread_.get_id(); }
  void end() {
    {
      std::lock_guard g(mu_);
      ended_ = true;
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    set_current_thread_name("main");
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return ended_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> queue_;
  bool ended_ = false;
  std::thread thread_;
};


// Runs `work` on the main thread and waits; inline when already there. False once it has ended.
inline bool call_on_main(FakeMain& main, const std::function<void()>& work) {
  if (main.on_main()) {
    work();
    return true;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  if (!main.post([&] {
        work();
        done.set_value();
      })) {
    return false;
  }
  finished.wait();
  return true;
}

}  // namespace vl::recorder::testing
