#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "microphones_answers.hpp"
#include "vl/capture/pulse/pulse_layer.hpp"
#include "vl/testing/pulse_daemon.hpp"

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
  EXPECT_EQ(probed_by(runtime, *layer), "\"granted\"");
  auto clients = daemon.pactl_output({"list", "short", "source-outputs"});
  ASSERT_TRUE(clients);
  // The daemon's own microphone source reads its tone through a stream of its own; no client's is left.
  EXPECT_EQ(clients->find("protocol-native.c"), std::string::npos) << "the probe leaves no recording stream behind";
  daemon.stop();
  EXPECT_EQ(probed_by(runtime, *layer), "\"denied\"");
  EXPECT_EQ(listed_by(runtime, *layer), "[]");
}

}  // namespace
}  // namespace vl::commands
