#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "microphones_probe.hpp"
#include "vl/capture/pulse/pulse_layer.hpp"

namespace vl::commands {
namespace {

// The real sound system: the private daemon's sine source is the one microphone and the default.
TEST(MicrophonesOnPulse, ListAndProbe) {
  testing::PulseDaemon daemon;
  ASSERT_TRUE(daemon.running());
  capture::pulse::PulseOptions options;
  options.server = daemon.server();
  auto layer = capture::pulse::make_pulse_layer(options);
  shell::Runtime runtime(1, 1);
  std::expected<std::string, std::string> listed;
  // The daemon's socket opens a moment after its start, and its source becomes the default a
  // moment after it is listed.
  for (int i = 0; i < 200; ++i) {
    listed = listed_by(runtime, *layer);
    if (listed && listed->find("\"isDefault\":true") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->starts_with("[{\"name\":\"")) << *listed;
  EXPECT_TRUE(listed->ends_with(",\"builtIn\":false,\"isDefault\":true}]")) << *listed;
  expect_probe_grants_then_denies(runtime, *layer, daemon);
  EXPECT_EQ(listed_by(runtime, *layer), "[]");
}

}  // namespace
}  // namespace vl::commands
