/*
 * Checks how input devices are scored, chosen and listed, and how the default output is looked up,
 * with a fake device layer in place of hardware. The layer tests add descriptions, set or omit a
 * default and sometimes make enumeration fail, then call the function under test on that same
 * layer. The order of the add calls matters, because ties between equal scores and between
 * case-insensitive names are settled by position. A named choice carries a fallback that may
 * itself be named, so resolving a choice walks down a chain until a device or an error comes out.
 */
#include "vl/capture/devices.hpp"

#include <gtest/gtest.h>

#include "vl/capture/fake/fake_layer.hpp"

namespace vl::capture {
namespace {

using fake::DeviceDescription;
using fake::FakeDeviceLayer;

// HD Audio defaults to false so that a device scores by its name or ID alone unless a test asks
// for the bus point. The data flow keeps its default, which the layer lists as input; tests that
// need an output device set Render afterwards.
DeviceDescription mic(std::string id, std::string name, std::optional<bool> hd_audio = false) {
  DeviceDescription desc;
  desc.id = std::move(id);
  desc.name = std::move(name);
  desc.hd_audio = hd_audio;
  return desc;
}

// Folds both outcomes into one string, the device's name or the error's text, so a single
// comparison also covers failures.
std::string resolved_name(DeviceLayer& layer, const DeviceChoice& choice) {
  auto device = resolve_input_device(layer, choice);
  return device ? (*device)->name() : device.error().text();
}

// The name is judged first and gives 0 or 3, then the ID gives 2, then HD Audio gives 1. The names
// that force 0 are tested before those worth 3: "Internal Microphone" scores 3, but "Internal
// headset" scores 0, and a headset on HD Audio does not get the bus point either.
TEST(ScoreInputDevice, KeywordsInOrderThenIdThenBus) {
  struct Row {
    const char* name;
    const char* id;
    std::optional<bool> hd_audio;
    int score;
  };
  const Row rows[] = {
      {"Built-in Audio Analog Stereo", "alsa_input.pci", false, 3},
      {"MacBook Pro Microphone", "x", false, 3},
      {"Internal Microphone", "x", false, 3},
      {"Microphone Array (Realtek)", "x", true, 3},
      {"Internal headset", "x", false, 0},         // the first list wins
      {"USB Microphone Array", "x", false, 0},     // so does "usb" over "microphone array"
      {"Jabra HEADSET", "x", true, 0},             // case-insensitive
      {"Zoom Audio Device", "x", true, 0},
      {"Line In", "{0.0.1}.BuiltInMicrophoneDevice", false, 2},
      {"Line In", "x", true, 1},
      {"Line In", "x", false, 0},
      {"Line In", "x", std::nullopt, 0},           // unreadable description: not HD Audio
      {"MICRÓFONO INTERNAL", "x", false, 3},       // non-ASCII text lowercases too
      {"ÅIRPODS", "x", false, 0},
      {"Casque AirPods", "x", false, 0},
  };
  FakeDeviceLayer layer;
  for (const auto& row : rows) {
    layer.add(mic(row.id, row.name, row.hd_audio));
    auto devices = layer.input_devices();
    ASSERT_TRUE(devices.has_value());
    EXPECT_EQ(score_input_device(*devices->back()), row.score) << row.name;
    // Several rows share the ID "x", so each device is removed before the next is added.
    layer.remove(row.id);
  }
}

TEST(Lowercase, FullUnicode) {
  // The last sigma of a word has its own lowercase form, so the capital at the start and the one
  // at the end of the same word come out differently. The sharp s is already lowercase and stays.
  EXPECT_EQ(lowercase("ÀÉÎ ΣΑΣ Straße"), "àéî σας straße");
  EXPECT_EQ(lowercase("İ"), "i̇");  // full mapping: i followed by a combining dot
  // A byte that is not valid UTF-8 becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(lowercase("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(ResolveInputDevice, AutoPicksTheLastBestScore) {
  FakeDeviceLayer layer;
  layer.add(mic("a", "Line In", true));        // 1
  layer.add(mic("b", "Internal Mic"));         // 3
  layer.add(mic("c", "Built-in Microphone"));  // 3, later: wins the tie
  layer.add(mic("d", "USB Headset"));          // 0
  // The default has score 0, so picking it would show that Auto had skipped the scoring.
  layer.set_default_input("d");
  EXPECT_EQ(resolved_name(layer, {DeviceChoice::Auto{}}), "Built-in Microphone");
}

TEST(ResolveInputDevice, AutoFallsBackToTheDefault) {
  FakeDeviceLayer layer;
  layer.add(mic("h", "USB Headset"));
  // A device that scores 0 is not picked by Auto even when it is the sole one; with no default set
  // the result is an error.
  EXPECT_EQ(resolved_name(layer, {DeviceChoice::Auto{}}), "no device: no default input");
  layer.set_default_input("h");
  EXPECT_EQ(resolved_name(layer, {DeviceChoice::Auto{}}), "USB Headset");
  layer.add(mic("i", "Internal Mic"));
  // The internal microphone would now win with 3, but a failed enumeration hides it and Auto goes
  // on to the default instead of reporting the failure.
  layer.fail_enumeration("Failed to enumerate");
  EXPECT_EQ(resolved_name(layer, {DeviceChoice::Auto{}}), "USB Headset");
}

// An exact match anywhere in the list beats an earlier one that differs in case, so the whole list
// is searched for the exact name first.
TEST(ResolveInputDevice, NamedMatchesExactlyThenCaseInsensitively) {
  FakeDeviceLayer layer;
  layer.add(mic("a", "studio mic"));
  layer.add(mic("b", "Studio Mic"));
  layer.add(mic("c", "Desk"));
  layer.set_default_input("c");
  const DeviceChoice fallback{DeviceChoice::Default{}};
  struct Row {
    DeviceChoice choice;
    const char* device;
  };
  const Row rows[] = {
      {DeviceChoice::named("Studio Mic", fallback), "Studio Mic"},   // exact, later in the list
      {DeviceChoice::named("STUDIO MIC", fallback), "studio mic"},   // first case-insensitive match
      {DeviceChoice::named("Gone", fallback), "Desk"},
      {DeviceChoice::named("Gone", DeviceChoice::named("Also gone", DeviceChoice::named("desk", fallback))), "Desk"},
      {DeviceChoice::named("Gone", {DeviceChoice::Auto{}}), "Desk"},
      {{DeviceChoice::Default{}}, "Desk"},
  };
  for (const auto& row : rows) EXPECT_EQ(resolved_name(layer, row.choice), row.device);

  // A list that cannot be read counts as a name not found: the fallback is tried, and the error
  // that finally surfaces is the default's, not the enumeration's.
  layer.fail_enumeration("Failed to enumerate");
  EXPECT_EQ(resolved_name(layer, DeviceChoice::named("Studio Mic", fallback)), "Desk");
  layer.set_default_input(std::nullopt);
  EXPECT_EQ(resolved_name(layer, DeviceChoice::named("Studio Mic", fallback)), "no device: no default input");
}

TEST(DeviceChoice, CopiesTheWholeChain) {
  DeviceChoice original = DeviceChoice::named("a", DeviceChoice::named("b", {DeviceChoice::Default{}}));
  DeviceChoice copy = original;
  EXPECT_EQ(copy, original);
  // Changes the second link through the copy's pointer. If the copy shared its fallback with the
  // original, both would change and still compare equal.
  std::get<DeviceChoice::Named>(copy.choice).fallback->choice = DeviceChoice::Auto{};
  EXPECT_NE(copy, original);
  const auto& first = std::get<DeviceChoice::Named>(original.choice);
  EXPECT_EQ(std::get<DeviceChoice::Named>(first.fallback->choice).name, "b");
}

TEST(DefaultOutputDevice, NoneIsNoDevice) {
  FakeDeviceLayer layer;
  auto none = default_output_device(layer);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "no device: no default output");
  DeviceDescription speakers = mic("s", "Speakers");
  speakers.flow = DataFlow::Render;
  layer.add(speakers);
  layer.set_default_output("s");
  ASSERT_TRUE(default_output_device(layer).has_value());
  EXPECT_EQ((*default_output_device(layer))->name(), "Speakers");
}

TEST(ListInputDevices, NamesIdsAndFlags) {
  FakeDeviceLayer layer;
  layer.add(mic("id-1", "Internal Mic"));
  layer.add(mic("id-2", "USB Headset"));
  DeviceDescription unreadable = mic("id-3", "Line In", true);
  unreadable.id_unreadable = true;
  layer.add(unreadable);
  DeviceDescription speakers = mic("out", "Speakers");
  speakers.flow = DataFlow::Render;
  layer.add(speakers);

  using Info = InputDeviceInfo;
  // The first flag is true for devices that score above 0: 3 for the internal microphone, 1 for
  // the HD Audio line input. An unreadable ID is listed as an empty string, and the Render device
  // is left out. With no default set, the entry without an ID is not marked as default.
  EXPECT_EQ(list_input_devices(layer), (std::vector<Info>{{"Internal Mic", "id-1", true, false},
                                                          {"USB Headset", "id-2", false, false},
                                                          {"Line In", "", true, false}}));
  layer.set_default_input("id-2");
  EXPECT_EQ(list_input_devices(layer)[1], (Info{"USB Headset", "id-2", false, true}));
  // A default whose ID cannot be read matches only entries whose ID cannot be read either.
  layer.set_default_input("id-3");
  auto listed = list_input_devices(layer);
  EXPECT_FALSE(listed[0].is_default);
  EXPECT_TRUE(listed[2].is_default);

  layer.fail_enumeration("Failed to enumerate");
  // A failed enumeration gives an empty list, with no error for the caller to handle.
  EXPECT_TRUE(list_input_devices(layer).empty());
}

}  // namespace
}  // namespace vl::capture
