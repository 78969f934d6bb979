/*
 * Each hold logs an acquire when built and a release when destroyed, so the log and the live count
 * follow the lifetime of the pointers handed out.
 */
#include "vl/platform/fake/fake_keep_awake.hpp"

#include "vl/support/thread.hpp"

namespace vl::platform {

class FakeKeepAwake::Hold final : public KeepAwakeHold {
 public:
  explicit Hold(FakeKeepAwake& owner) : owner_(owner) { owner_.record(true); }
  ~Hold() override { owner_.record(false); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  // Not owned: the fake must outlive its holds, since their destructors write to its log.
  FakeKeepAwake& owner_;
};

std::unique_ptr<KeepAwakeHold> FakeKeepAwake::acquire() { return std::make_unique<Hold>(*this); }

void FakeKeepAwake::record(bool acquired) {
  std::lock_guard g(mu_);
  log_.push_back({acquired, current_thread_name()});
  held_ += acquired ? 1 : -1;
}

std::vector<FakeKeepAwake::Entry> FakeKeepAwake::log() const {
  std::lock_guard g(mu_);
  return log_;
}

int FakeKeepAwake::held() const {
  std::lock_guard g(mu_);
  return held_;
}

}  // namespace vl::platform
