#pragma once
// The permission probe over a real device layer and the private sound server behind it.

#include <gtest/gtest.h>

#include "microphones_answers.hpp"
#include "vl/testing/pulse_daemon.hpp"

namespace vl::commands {

// The probe grants while the server runs, leaving no recording stream of its own behind, and denies
// once the server has gone (which stops `daemon`).
inline void expect_probe_grants_then_denies(shell::Runtime& runtime, capture::DeviceLayer& layer,
                                            testing::PulseDaemon& daemon) {
  EXPECT_EQ(probed_by(runtime, layer), "\"granted\"");
  auto clients = daemon.pactl_output({"list", "short", "source-outputs"});
  ASSERT_TRUE(clients);
  // The daemon's own microphone source reads its tone through a stream of its own; no client's is left.
  EXPECT_EQ(clients->find("protocol-native.c"), std::string::npos) << "the probe leaves no recording stream behind";
  daemon.stop();
  EXPECT_EQ(probed_by(runtime, layer), "\"denied\"");
}

}  // namespace vl::commands
