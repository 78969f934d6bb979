#pragma once
// Keep-awake for tests: logs each acquire and release with the calling thread's name, so a test
// can check that every hold is released, on the thread that took it.

#include <mutex>
#include <string>
#include <vector>

#include "vl/platform/keep_awake.hpp"

namespace vl::platform {

class FakeKeepAwake final : public KeepAwake {
 public:
  struct Entry {
    bool acquired;  // true: acquire, false: release
    std::string thread;
  };

  std::unique_ptr<KeepAwakeHold> acquire() override;

  std::vector<Entry> log() const;
  int held() const;  // holds alive now

 private:
  class Hold;
  void record(bool acquired);

  mutable std::mutex mu_;
  std::vector<Entry> log_;
  int held_ = 0;
};

}  // namespace vl::platform
