#include "vl/shell/runtime.hpp"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "vl/support/thread.hpp"

namespace vl::shell {

namespace net = boost::asio;

// Each pool's threads are our own named threads that run the pool's queue.
struct Runtime::Pools {
  struct Pool {
    net::thread_pool pool{0};
    std::vector<std::thread> threads;
    Pool(std::size_t n, const char* name) {
      for (std::size_t i = 0; i < n; ++i) {
        threads.push_back(spawn_named(name, [this] { pool.attach(); }));
      }
    }
    void finish() {
      pool.wait();
      for (auto& t : threads) t.join();
    }
  };
  Pool workers;
  Pool blocking;
  std::atomic<bool> closing{false};
  Pools(std::size_t w, std::size_t b) : workers(w, "vl-runtime"), blocking(b, "vl-blocking") {}
  bool owns_current_thread() const {
    for (const auto* p : {&workers, &blocking}) {
      for (const auto& t : p->threads) {
        if (t.get_id() == std::this_thread::get_id()) return true;
      }
    }
    return false;
  }
};

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : pools_(std::make_unique<Pools>(workers == 0 ? 1 : workers, blocking == 0 ? 1 : blocking)) {}

Runtime::~Runtime() {
  pools_->closing = true;
  auto finish = [](std::unique_ptr<Pools> p) {
    p->workers.finish();
    p->blocking.finish();
  };
  // The last owner may let go inside one of the runtime's own tasks: that thread cannot join itself,
  // so a helper waits for the pools to drain and joins them all once the task has returned.
  if (pools_->owns_current_thread()) {
    std::thread(finish, std::move(pools_)).detach();
    return;
  }
  finish(std::move(pools_));
}

bool Runtime::spawn(std::move_only_function<void()> task) {
  if (pools_->closing) return false;
  auto shared = std::make_shared<std::move_only_function<void()>>(std::move(task));
  net::post(pools_->workers.pool, [shared] {
    try {
      (*shared)();
    } catch (...) {
      // A task that throws ends alone; a command it owned answers through its dropped responder.
    }
  });
  return true;
}

boost::asio::any_io_executor Runtime::executor() { return pools_->workers.pool.get_executor(); }

void Runtime::post_blocking(std::move_only_function<void(bool)> job) {
  if (pools_->closing) {
    job(false);
    return;
  }
  auto shared = std::make_shared<std::move_only_function<void(bool)>>(std::move(job));
  net::post(pools_->blocking.pool, [shared] { (*shared)(true); });
}

}  // namespace vl::shell
