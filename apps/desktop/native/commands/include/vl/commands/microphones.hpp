#pragma once
// The pages' view of the microphones: the list of input devices for the settings, and the probe
// that finds out whether the microphone can be opened at all.
//
// Threading: both hand their device work to the runtime's blocking pool and return at once; the
// answer is given from the pool when the work is done, so a slow sound system holds neither the
// main thread nor a runtime worker. They take no lock of the program's and may run beside a
// recording, which opens its own capture.

#include <functional>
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

// The `microphones` command: `done` gets the JSON list (an enumeration failure lists nothing), or
// the runtime's text when the blocking work itself failed. `layer` must outlive the work.
void microphones(shell::Runtime& runtime, capture::DeviceLayer& layer,
                 std::move_only_function<void(std::expected<std::string, std::string>)> done);

// The `request_microphone` command: the probe on the blocking pool; `done` gets the JSON string,
// "denied" whenever the work itself failed.
void request_microphone(shell::Runtime& runtime, capture::DeviceLayer& layer,
                        std::move_only_function<void(std::string)> done, capture::SupervisorOptions options = {});

// The `request_system_audio` command: nothing needs asking for the computer's sound here.
inline std::string request_system_audio() { return "\"granted\""; }

}  // namespace vl::commands
