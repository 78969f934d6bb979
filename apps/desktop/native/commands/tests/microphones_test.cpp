/*
 * Checks the microphone commands over fake device layers: the exact JSON of the list, the probe's
 * answer and how it uses the device, and what happens when enumeration, opening or the blocking
 * work fails. Most tests go through listed_by and probed_by, which wait for the answer, so a layer
 * can live on the test's stack. One test calls the commands directly, to show that they return
 * before the device does.
 */
#include "vl/commands/microphones.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "vl/capture/fake/fake_layer.hpp"
#include "microphones_answers.hpp"

namespace vl::commands {
namespace {

using capture::fake::DeviceDescription;
using capture::fake::FakeDeviceLayer;
using capture::fake::JournalEntry;
using capture::fake::StalledLayer;

// Leaves the flow at the description's own default, which the listing tests rely on being an
// input.
DeviceDescription device(std::string id, std::string name) {
  DeviceDescription d;
  d.id = std::move(id);
  d.name = std::move(name);
  return d;
}
// The flag alone must make a device built-in: the row that uses it names the device just "HD", and
// still expects builtIn to be true.
DeviceDescription hd_audio(std::string id, std::string name) {
  auto d = device(std::move(id), std::move(name));
  d.hd_audio = true;
  return d;
}
// A render device, which the listing must leave out even though the layer holds it.
DeviceDescription output(std::string id, std::string name) {
  auto d = device(std::move(id), std::move(name));
  d.flow = capture::DataFlow::Render;
  return d;
}


// Compares whole strings, so the order of devices, the order of keys and the escaping of quotes in
// names are all fixed. Two devices with the same name both stay in the list, because entries are
// not merged by name.
TEST(Microphones, ListsEveryInputInOrderWithThreeKeys) {
  struct Row {
    std::string what;
    std::vector<DeviceDescription> devices;
    std::optional<std::string> default_input;
    std::string json;
  };
  const std::vector<Row> rows = {
      {"no devices", {}, std::nullopt, "[]"},
      {"built-in by name, the default second, twins kept",
       {device("usb", "USB \"Mic\""), device("int", "Internal Microphone"), device("usb2", "USB \"Mic\"")},
       "int",
       R"([{"name":"USB \"Mic\"","builtIn":false,"isDefault":false},)"
       R"({"name":"Internal Microphone","builtIn":true,"isDefault":true},)"
       R"({"name":"USB \"Mic\"","builtIn":false,"isDefault":false}])"},
      {"no default input",
       {device("a", "A"), hd_audio("hd", "HD")},
       std::nullopt,
       R"([{"name":"A","builtIn":false,"isDefault":false},{"name":"HD","builtIn":true,"isDefault":false}])"},
      {"outputs are not microphones",
       {output("spk", "Speakers"), device("m", "M")},
       "m",
       R"([{"name":"M","builtIn":false,"isDefault":true}])"},
  };
  shell::Runtime runtime(1, 1);
  // Each row gets a fresh layer; listed_by waits for the answer, so no work still refers to the
  // layer when the row ends.
  for (const auto& row : rows) {
    FakeDeviceLayer layer;
    for (const auto& d : row.devices) layer.add(d);
    layer.set_default_input(row.default_input);
    EXPECT_EQ(listed_by(runtime, layer), row.json) << row.what;
  }
}

TEST(Microphones, AFailedEnumerationListsNothing) {
  shell::Runtime runtime(1, 1);
  FakeDeviceLayer layer;
  layer.add(device("m", "M"));
  layer.fail_enumeration("the sound system is gone");
  // An enumeration error comes out as an empty list and not as an error, even though the layer
  // holds a device.
  EXPECT_EQ(listed_by(runtime, layer), "[]");
}

// A layer whose every call throws: the listing's blocking work fails as a whole.
class ThrowingLayer final : public capture::DeviceLayer {
 public:
  std::expected<std::vector<std::shared_ptr<capture::Device>>, std::string> input_devices() override { throw std::runtime_error("x"); }
  std::shared_ptr<capture::Device> default_input() override { throw std::runtime_error("x"); }
  std::shared_ptr<capture::Device> default_output() override { throw std::runtime_error("x"); }
};

// A thrown exception, unlike a reported enumeration failure, must reach the caller as an error.
// Its text is the runtime's kTaskPanicked, not the exception's own "x".
TEST(Microphones, FailedBlockingWork) {
  shell::Runtime runtime(1, 1);
  ThrowingLayer layer;
  auto listed = listed_by(runtime, layer);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), shell::kTaskPanicked);
}

TEST(MicrophoneProbe, OpensStopsAndJoinsBeforeAnswering) {
  // The default input is "usb", yet "int" is the one expected to open, so the test tells the
  // automatic choice apart from the system default.
  shell::Runtime runtime(1, 1);
  FakeDeviceLayer layer;
  layer.add(device("usb", "USB"));
  layer.add(device("int", "Built-in Microphone"));
  layer.set_default_input("usb");
  EXPECT_EQ(probed_by(runtime, layer), "\"granted\"");
  // The automatic choice: the built-in microphone, opened once and let go before the answer.
  std::vector<std::pair<JournalEntry::Kind, std::string>> opened;
  for (const auto& e : layer.journal()) opened.emplace_back(e.kind, e.id);
  const std::vector<std::pair<JournalEntry::Kind, std::string>> expected = {
      {JournalEntry::Kind::Build, "int"}, {JournalEntry::Kind::Start, "int"}, {JournalEntry::Kind::Drop, "int"}};
  // The whole journal is compared: one build, one start and one drop, with no entry for "usb". As
  // the answer has already come, the drop must have happened before it.
  EXPECT_EQ(opened, expected);
  EXPECT_EQ(layer.running_streams("int"), 0u);
}

// Covers both ways to fail: no device at all, and a device that refuses to be built. Both give the
// same plain "denied", without the refusal's text.
TEST(MicrophoneProbe, DeniedWhenNothingOpens) {
  shell::Runtime runtime(1, 1);
  {
    FakeDeviceLayer none;
    EXPECT_EQ(probed_by(runtime, none), "\"denied\"");
  }
  FakeDeviceLayer blocked;
  auto refused = device("m", "M");
  refused.build_error = "access denied by the privacy setting";
  blocked.add(refused);
  blocked.set_default_input("m");
  EXPECT_EQ(probed_by(runtime, blocked), "\"denied\"");
  EXPECT_EQ(blocked.running_streams("m"), 0u);
}

// Neither command waits for the device: both return at once and answer when it does.
TEST(Microphones, NeitherCommandWaitsForTheDevice) {
  shell::Runtime runtime(1, 2);
  std::promise<void> go;
  // The layer's calls wait on this shared future, so neither command can finish its device work
  // until `go` is set.
  StalledLayer layer(go.get_future().share());
  std::promise<std::expected<std::string, std::string>> listed;
  std::promise<std::string> probed;
  microphones(runtime, layer, [&](std::expected<std::string, std::string> a) { listed.set_value(std::move(a)); });
  request_microphone(runtime, layer, [&](std::string a) { probed.set_value(std::move(a)); });
  // Taking the futures after the calls loses nothing, since a promise keeps a value that was set
  // earlier.
  auto list = listed.get_future();
  auto probe = probed.get_future();
  // Reaching this line shows that both calls returned while the layer was stalled; the timeout
  // shows that the list was not answered early.
  EXPECT_EQ(list.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  go.set_value();
  EXPECT_EQ(list.get(), "[]");
  // Both answers are awaited before the end of the test, because the callbacks and the work refer
  // to locals of this function.
  EXPECT_EQ(probe.get(), "\"denied\"");
}

// The answer is a quoted JSON string, as for the microphone probe, but it comes directly, with no
// runtime or layer.
TEST(SystemAudio, AlwaysGranted) { EXPECT_EQ(request_system_audio(), "\"granted\""); }

}  // namespace
}  // namespace vl::commands
