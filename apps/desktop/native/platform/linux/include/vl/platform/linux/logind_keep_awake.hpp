#pragma once
// Keep-awake on Linux: a systemd-logind idle inhibitor lock ("idle", mode "block"), taken over
// D-Bus. logind hands back a file descriptor; the lock lasts while it is open, and the hold closes
// it. Where there is no system bus or no logind (containers, CI), the hold is empty.

#include <chrono>
#include <string>

#include "vl/platform/keep_awake.hpp"

namespace vl::platform {

class LogindKeepAwake final : public KeepAwake {
 public:
  // `bus_address` empty: the system bus. A D-Bus address otherwise (tests run their own bus).
  explicit LogindKeepAwake(std::string bus_address = {},
                           std::chrono::milliseconds call_timeout = std::chrono::seconds(5));

  std::unique_ptr<KeepAwakeHold> acquire() override;

 private:
  std::string bus_address_;
  std::chrono::milliseconds call_timeout_;
};

}  // namespace vl::platform
