/*
 * Holds off the system's idle sleep while a returned hold lives; Windows keeps this state per
 * thread, so acquire and destroy it on the same one.
 */
#include "vl/platform/windows/execution_state_keep_awake.hpp"

#include <windows.h>

namespace vl::platform {
namespace {

class ExecutionStateHold final : public KeepAwakeHold {
 public:
  ExecutionStateHold() { SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED); }
  ~ExecutionStateHold() override { SetThreadExecutionState(ES_CONTINUOUS); }
};

}  // namespace

std::unique_ptr<KeepAwakeHold> ExecutionStateKeepAwake::acquire() { return std::make_unique<ExecutionStateHold>(); }

}  // namespace vl::platform
