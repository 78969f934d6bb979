/*
 * Answers the pages' two microphone requests as JSON text: the list of inputs, and whether a
 * microphone can be opened. Both hand the device work to shell::run_blocking, whose second
 * callback turns the result into JSON and calls `done`. The work holds the layer by reference, so
 * the layer must outlive it.
 */
#include "vl/commands/microphones.hpp"

#include "vl/json/writer.hpp"
#include "vl/shell/run_blocking.hpp"

namespace vl::commands {

std::string microphones_json(const std::vector<capture::InputDeviceInfo>& devices) {
  std::string out = "[";
  for (const auto& d : devices) {
    // The text starts as "[", so a size above 1 means an entry is already there and a comma is
    // due.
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
  // Any failure to open counts as a denial; the cause is not passed on.
  if (!handle) return kDenied;
  // Stops the capture before answering, so the probe leaves no stream running.
  handle->stop();
  return kGranted;
}

void microphones(shell::Runtime& runtime, capture::DeviceLayer& layer,
                 std::move_only_function<void(std::expected<std::string, std::string>)> done) {
  shell::run_blocking(runtime, [&layer] { return capture::list_input_devices(layer); },
                       [done = std::move(done)](std::expected<std::vector<capture::InputDeviceInfo>, std::string> listed) mutable {
                         if (!listed) return done(std::unexpected(std::move(listed.error())));
                         done(microphones_json(*listed));
                       });
}

void request_microphone(shell::Runtime& runtime, capture::DeviceLayer& layer,
                        std::move_only_function<void(std::string)> done, capture::SupervisorOptions options) {
  shell::run_blocking(runtime, [&layer, options = std::move(options)] { return probe_microphone(layer, options); },
                       [done = std::move(done)](std::expected<std::string_view, std::string> probed) mutable {
                         std::string out;
                         // Work that failed as a whole also answers kDenied, as this `done` has no
                         // way to take an error.
                         json::write_string(out, probed ? *probed : kDenied);
                         done(std::move(out));
                       });
}

}  // namespace vl::commands
