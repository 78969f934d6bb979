/*
 * Turns a device choice into an actual input device, and describes the input devices for a list. A
 * named choice is looked up first and gives way to its fallback; an automatic choice takes the
 * best-scoring device, and the system default is the last resort. The same score marks list
 * entries as recommended. Nothing is cached, so each call asks the layer again.
 */
#include "vl/capture/devices.hpp"

#include <array>
#include <string_view>

#include "vl/support/system.hpp"

namespace vl::capture {
namespace {

// Matched as substrings of a lowercased name, so every entry must be lowercase.
constexpr std::array<std::string_view, 16> kNotRecommended = {
    "airpods", "bluetooth", "headset", "headphone", "hands-free", "handsfree", "iphone",    "ipad",
    "usb",     "blackhole", "zoom",    "teams",     "virtual",    "aggregate", "loopback", "soundflower",
};
constexpr std::array<std::string_view, 6> kBuiltInByName = {"macbook",  "built-in", "builtin",
                                                            "imac",     "internal", "microphone array"};
constexpr std::array<std::string_view, 3> kBuiltInById = {"builtinmicrophone", "appledaengineinput",
                                                          "applehdaengineinput"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (auto w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

std::expected<std::shared_ptr<Device>, CaptureError> default_input(DeviceLayer& layer) {
  // A null device becomes a NoDevice error here, so a successful result always holds a device.
  if (auto device = layer.default_input()) return device;
  return std::unexpected(CaptureError::no_device("no default input"));
}

std::expected<std::shared_ptr<Device>, CaptureError> resolve_auto(DeviceLayer& layer) {
  if (auto devices = layer.input_devices()) {
    std::shared_ptr<Device> best;
    int best_score = 0;
    for (auto& device : *devices) {
      const int score = score_input_device(*device);
      // A score of 0 is never picked, and among equals the later device wins: scores 1, 3, 3, 0
      // select the third device.
      if (score > 0 && score >= best_score) {
        best = device;
        best_score = score;
      }
    }
    if (best) return best;
  }
  // Reached when listing failed or nothing scored above 0; the default is then taken whatever its
  // own score.
  return default_input(layer);
}

std::shared_ptr<Device> find_by_name(DeviceLayer& layer, const std::string& name) {
  auto devices = layer.input_devices();
  if (!devices) return nullptr;
  for (auto& device : *devices) {
    if (device->name() == name) return device;
  }
  // Case is ignored only after the whole list has had no exact match, so of two names differing
  // only in case the exact one wins.
  const std::string wanted = lowercase(name);
  for (auto& device : *devices) {
    if (lowercase(device->name()) == wanted) return device;
  }
  return nullptr;
}

}  // namespace

std::string lowercase(std::string_view text) { return sys::lowercase(text); }

std::expected<std::shared_ptr<Device>, CaptureError> resolve_input_device(DeviceLayer& layer,
                                                                          const DeviceChoice& choice) {
  if (const auto* named = std::get_if<DeviceChoice::Named>(&choice.choice)) {
    if (auto device = find_by_name(layer, named->name)) return device;
    // The fallback may itself be a named choice, so this recurses until a name matches or an
    // automatic or default choice ends the chain. It must not be null.
    return resolve_input_device(layer, *named->fallback);
  }
  if (std::holds_alternative<DeviceChoice::Auto>(choice.choice)) return resolve_auto(layer);
  return default_input(layer);
}

std::expected<std::shared_ptr<Device>, CaptureError> default_output_device(DeviceLayer& layer) {
  if (auto device = layer.default_output()) return device;
  return std::unexpected(CaptureError::no_device("no default output"));
}

int score_input_device(const Device& device) {
  const bool hd_audio = device.on_hd_audio_bus().value_or(false);
  const std::string name = lowercase(device.name());
  const std::string id = lowercase(device_id_string(device));
  // Exclusions come before the built-in hints: "USB Microphone Array" scores 0 here, though
  // "microphone array" alone would give 3.
  if (contains_any(name, kNotRecommended)) return 0;
  if (contains_any(name, kBuiltInByName)) return 3;
  if (contains_any(id, kBuiltInById)) return 2;
  // The bus decides only when neither name nor id did; an unknown bus counts as not HD audio.
  return hd_audio ? 1 : 0;
}

std::string device_id_string(const Device& device) { return device.endpoint_id().value_or(std::string()); }

std::vector<InputDeviceInfo> list_input_devices(DeviceLayer& layer) {
  std::optional<std::string> default_id;
  if (auto device = layer.default_input()) default_id = device_id_string(*device);
  auto devices = layer.input_devices();
  // A failed listing looks the same to the caller as having no input devices.
  if (!devices) return {};
  std::vector<InputDeviceInfo> out;
  out.reserve(devices->size());
  for (const auto& device : *devices) {
    InputDeviceInfo info;
    info.id = device_id_string(*device);
    info.name = device->name();
    info.is_default = default_id && *default_id == info.id;
    // The same threshold as the automatic choice, so the flagged entries are exactly those it
    // could pick by score.
    info.recommended = score_input_device(*device) > 0;
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace vl::capture
