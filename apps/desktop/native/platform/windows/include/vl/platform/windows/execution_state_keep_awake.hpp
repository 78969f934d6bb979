#pragma once
// Keep-awake on Windows: the calling thread's execution state. A hold asks for ES_CONTINUOUS |
// ES_SYSTEM_REQUIRED (the system must not sleep on idle; the display may) and gives it back with
// ES_CONTINUOUS alone. The state belongs to the thread that set it, so a hold is released on the
// thread that acquired it (the recording's "vl-keep-awake"). The system's answers are not checked.

#include "vl/platform/keep_awake.hpp"

namespace vl::platform {

class ExecutionStateKeepAwake final : public KeepAwake {
 public:
  std::unique_ptr<KeepAwakeHold> acquire() override;
};

}  // namespace vl::platform
