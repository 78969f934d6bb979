#pragma once
// Choosing the devices the capture supervisors open, and listing the input devices. Every
// function here is called again at each open and re-open, so a choice follows the devices
// present at that moment.

#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "vl/capture/device_layer.hpp"
#include "vl/capture/types.hpp"

namespace vl::capture {

// How the microphone is chosen. A plain value: copying copies the whole fallback chain.
struct DeviceChoice {
  // The best-scored input device above 0, else the default input device.
  struct Auto {
    bool operator==(const Auto&) const = default;
  };
  // The default input device.
  struct Default {
    bool operator==(const Default&) const = default;
  };
  // The input device with this name, else the fallback choice.
  struct Named {
    std::string name;
    std::unique_ptr<DeviceChoice> fallback;  // never null

    Named(std::string n, DeviceChoice f) : name(std::move(n)), fallback(std::make_unique<DeviceChoice>(std::move(f))) {}
    Named(const Named& o) : name(o.name), fallback(std::make_unique<DeviceChoice>(*o.fallback)) {}
    Named(Named&&) noexcept = default;
    Named& operator=(Named o) noexcept {
      std::swap(name, o.name);
      std::swap(fallback, o.fallback);
      return *this;
    }
    bool operator==(const Named& o) const { return name == o.name && *fallback == *o.fallback; }
  };

  std::variant<Auto, Default, Named> choice;

  static DeviceChoice named(std::string name, DeviceChoice fallback) {
    return {Named(std::move(name), std::move(fallback))};
  }
  bool operator==(const DeviceChoice&) const = default;
};

struct InputDeviceInfo {
  std::string name;          // as the layer reports it: the name a Named choice matches
  std::string id;            // the endpoint ID text; empty when it cannot be read
  bool recommended = false;  // score_input_device > 0
  bool is_default = false;   // a default input exists and its ID text equals `id`
  bool operator==(const InputDeviceInfo&) const = default;
};

// The input device `choice` names now, or NoDevice "no default input".
std::expected<std::shared_ptr<Device>, CaptureError> resolve_input_device(DeviceLayer& layer,
                                                                          const DeviceChoice& choice);

// The default output device, or NoDevice "no default output". The computer sound's resolver.
std::expected<std::shared_ptr<Device>, CaptureError> default_output_device(DeviceLayer& layer);

// 0 not recommended, 1 on the HD Audio bus, 2 a built-in microphone by its ID, 3 by its name.
int score_input_device(const Device& device);

// The endpoint ID text, or "" when it cannot be read.
std::string device_id_string(const Device& device);

// One entry per input device in the layer's order; empty when the devices cannot be enumerated.
// Blocking: run it off the user-interface thread.
std::vector<InputDeviceInfo> list_input_devices(DeviceLayer& layer);

// Full Unicode lowercasing of UTF-8 text (invalid sequences become U+FFFD).
std::string lowercase(std::string_view text);

}  // namespace vl::capture
