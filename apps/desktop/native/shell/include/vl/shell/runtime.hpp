#pragma once
// The asynchronous runtime of the program: a few worker threads for tasks (command bodies that
// answer later, the session task, the events forwarder) and a separate blocking pool for slow calls
// (device work, the start of a recording). Built on Boost.Asio.
//
// Threading: spawn and spawn_blocking may be called from any thread. Work must not throw across the
// pool; a body that does throw is caught, and spawn_blocking reports it as "task panicked".

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace vl::shell {

inline constexpr const char* kTaskPanicked = "task panicked";
inline constexpr const char* kTaskCancelled = "task cancelled";

class Runtime {
 public:
  // `workers` threads run tasks ("vl-runtime"), `blocking` threads run slow work ("vl-blocking").
  explicit Runtime(std::size_t workers = 2, std::size_t blocking = 4);
  ~Runtime();  // stops accepting work, finishes what is queued, joins every thread
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker. False when the runtime is shutting down (the task is dropped).
  bool spawn(std::move_only_function<void()> task);

  // The workers' executor, for Asio work that runs as the runtime's tasks (the session client).
  boost::asio::any_io_executor executor();

  // Runs `fn` on the blocking pool. The future holds its result, or "task panicked" when it threw,
  // or "task cancelled" when the runtime shut down before it ran.
  template <class F, class R = std::invoke_result_t<F&>>
  std::future<std::expected<R, std::string>> spawn_blocking(F fn) {
    auto promise = std::make_shared<std::promise<std::expected<R, std::string>>>();
    auto future = promise->get_future();
    auto settle = [promise, fn = std::move(fn)](bool run) mutable {
      if (!run) {
        promise->set_value(std::unexpected(std::string(kTaskCancelled)));
        return;
      }
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          promise->set_value({});
        } else {
          promise->set_value(fn());
        }
      } catch (...) {
        promise->set_value(std::unexpected(std::string(kTaskPanicked)));
      }
    };
    post_blocking(std::move(settle));
    return future;
  }

 private:
  // Runs job(true) on the blocking pool, or job(false) at once when the runtime is shutting down.
  void post_blocking(std::move_only_function<void(bool)> job);

  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace vl::shell
