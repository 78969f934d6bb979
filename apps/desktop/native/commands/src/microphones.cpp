#include "vl/commands/microphones.hpp"

#include "vl/json/writer.hpp"

namespace vl::commands {

std::string microphones_json(const std::vector<capture::InputDeviceInfo>& devices) {
  std::string out = "[";
  for (const auto& d : devices) {
    if (out.size() > 1) out += ',';
    out += "{\"name\":";
    json::write_string(out, d.name);
    out += ",\"builtIn\":";
    json::write_bool(out, d.recommended);
    out += ",\"isDefault\":";
    json::write_bool(out, d.is_default);
    out += '}';
  }
  out += ']';
  return out;
}

std::string_view probe_microphone(capture::DeviceLayer& layer, const capture::SupervisorOptions& options) {
  auto handle = capture::start_mic_capture(layer, capture::DeviceChoice{capture::DeviceChoice::Auto{}},
                                           capture::CaptureEventSink([](capture::CaptureEvent) {}), options);
  if (!handle) return kDenied;
  handle->stop();
  return kGranted;
}

std::expected<std::string, std::string> microphones(shell::Runtime& runtime, capture::DeviceLayer& layer) {
  auto listed = runtime.spawn_blocking([&layer] { return capture::list_input_devices(layer); }).get();
  if (!listed) return std::unexpected(std::move(listed.error()));
  return microphones_json(*listed);
}

std::string request_microphone(shell::Runtime& runtime, capture::DeviceLayer& layer,
                               const capture::SupervisorOptions& options) {
  auto probed = runtime.spawn_blocking([&layer, &options] { return probe_microphone(layer, options); }).get();
  std::string out;
  json::write_string(out, probed ? *probed : kDenied);
  return out;
}

}  // namespace vl::commands
