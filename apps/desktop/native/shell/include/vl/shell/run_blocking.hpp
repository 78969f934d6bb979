#pragma once
// Slow work handed to the runtime's blocking pool without waiting for it: `then` gets the work's
// result on the pool's thread once it is done, "task panicked" when the work threw, or "task
// cancelled" when the runtime shut down before it ran. A task that needs a device or a file uses
// this and answers from `then`, so that no worker of the runtime (which also carries the live
// session) ever waits.
//
// Threading: any thread; `then` is called exactly once.

#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "vl/shell/runtime.hpp"

namespace vl::shell {

template <class F, class Then, class R = std::invoke_result_t<F&>>
void run_blocking(Runtime& runtime, F fn, Then then) {
  using Result = std::expected<R, std::string>;
  // Calls `then` once: with the result, or, when the job is dropped unrun, with "task cancelled".
  struct Once {
    Then then;
    bool called = false;
    void operator()(Result r) {
      called = true;
      then(std::move(r));
    }
    ~Once() {
      if (!called) then(Result(std::unexpected(std::string(kTaskCancelled))));
    }
  };
  auto once = std::make_shared<Once>(std::move(then));
  (void)runtime.spawn_blocking([fn = std::move(fn), once]() mutable {
    Result result = std::unexpected(std::string(kTaskPanicked));
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        result = Result();
      } else {
        result = Result(fn());
      }
    } catch (...) {
    }
    (*once)(std::move(result));
  });
}

}  // namespace vl::shell
