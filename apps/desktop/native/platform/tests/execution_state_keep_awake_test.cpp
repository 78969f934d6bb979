// The execution state as the system keeps it: SetThreadExecutionState without ES_CONTINUOUS
// changes nothing and answers the state in force, so the test reads it on the holding thread.

#include "vl/platform/windows/execution_state_keep_awake.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <thread>

namespace vl::platform {
namespace {

EXECUTION_STATE state_in_force() { return SetThreadExecutionState(0); }

TEST(ExecutionStateKeepAwake, HoldsTheSystemAwakeButNotTheDisplayOnItsOwnThread) {
  ExecutionStateKeepAwake awake;
  EXECUTION_STATE held = 0, released = 0;
  std::thread keeper([&] {
    auto hold = awake.acquire();
    held = state_in_force();
    hold.reset();
    released = state_in_force();
  });
  keeper.join();
  EXPECT_EQ(held, 0x80000001u);  // ES_CONTINUOUS | ES_SYSTEM_REQUIRED, no ES_DISPLAY_REQUIRED
  EXPECT_EQ(released, 0x80000000u);  // ES_CONTINUOUS alone
}

}  // namespace
}  // namespace vl::platform
