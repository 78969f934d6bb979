#pragma once
// The pages' view of the microphones: the list of input devices for the settings, and the probe
// that finds out whether the microphone can be opened at all.
//
// Threading: both run on the asynchronous runtime and hand their device work to its blocking pool,
// so a slow sound system holds neither the main thread nor a worker's queue; they take no lock of
// the program's and may run beside a recording, which opens its own capture.

#include <string>
#include <string_view>
#include <vector>

#include "vl/capture/device_layer.hpp"
#include "vl/capture/devices.hpp"
#include "vl/capture/supervisor.hpp"
#include "vl/shell/runtime.hpp"

namespace vl::commands {

inline constexpr std::string_view kGranted = "granted";
inline constexpr std::string_view kDenied = "denied";

// [{"name", "builtIn", "isDefault"}, ...] in the order given; the endpoint IDs stay native.
std::string microphones_json(const std::vector<capture::InputDeviceInfo>& devices);

// Opens the automatically chosen microphone with a sink that drops everything, then stops and
// joins the capture before answering: "granted" when it opened, else "denied". Blocking.
std::string_view probe_microphone(capture::DeviceLayer& layer, const capture::SupervisorOptions& options = {});

// The `microphones` command: the JSON list (an enumeration failure lists nothing), or the
// runtime's text when the blocking work itself failed.
std::expected<std::string, std::string> microphones(shell::Runtime& runtime, capture::DeviceLayer& layer);

// The `request_microphone` command: the probe on the blocking pool; "denied" whenever the work
// itself failed. The answer is the JSON string.
std::string request_microphone(shell::Runtime& runtime, capture::DeviceLayer& layer,
                               const capture::SupervisorOptions& options = {});

// The `request_system_audio` command: nothing needs asking for the computer's sound here.
inline std::string request_system_audio() { return "\"granted\""; }

}  // namespace vl::commands
