#include <gtest/gtest.h>

#include "microphones_probe.hpp"
#include "vl/capture/wasapi/wasapi_layer.hpp"

namespace vl::commands {
namespace {

// The WASAPI layer under Wine, whose audio driver speaks to the private daemon that PULSE_SERVER
// names: its sine source is listed among Wine's capture endpoints, one of them the default. Wine
// cannot block the microphone as the system's privacy setting does (the engine then refuses the
// stream with E_ACCESSDENIED, an open failure like any other); a daemon that has gone stands in.
TEST(MicrophonesOnWasapi, ListAndProbe) {
  testing::PulseDaemon daemon;
  ASSERT_TRUE(daemon.running());
  auto layer = capture::wasapi::make_wasapi_layer();
  shell::Runtime runtime(1, 1);
  auto listed = listed_by(runtime, *layer);
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find("{\"name\":\"Sine source at 440 Hz\",\"builtIn\":false,\"isDefault\":"), std::string::npos)
      << *listed;
  const auto defaults = [&] {
    std::size_t n = 0;
    for (auto at = listed->find("\"isDefault\":true"); at != std::string::npos; at = listed->find("\"isDefault\":true", at + 1)) ++n;
    return n;
  }();
  EXPECT_EQ(defaults, 1u) << *listed;
  expect_probe_grants_then_denies(runtime, *layer, daemon);
}

}  // namespace
}  // namespace vl::commands
