#pragma once
// The device layer on Linux, over libpulse (a PulseAudio server, or PipeWire's pulse server).
//
// Input devices are the server's sources without the monitors and without those whose active
// port is unplugged; the default output is the default sink, captured as loopback from its
// monitor. A default source that is no input device counts as no default input. Every query and every open waits at most
// `timeout`; each query uses a short connection of its own, so the layer is thread-safe.
//
// Each stream runs its own main loop on its own capture thread ("vl-pulse-read"), asks for 10 ms
// fragments and is never moved to another device by the server. A stream that dies (its device
// gone, the server gone) reports DeviceNotAvailable; a loopback stream reports RouteChanged once
// the default sink is another one; holes and overruns are reported as Gap.

#include <chrono>
#include <memory>
#include <string>

#include "vl/capture/device_layer.hpp"

namespace vl::capture::pulse {

struct PulseOptions {
  std::string server;  // e.g. "unix:/run/user/1000/pulse/native"; empty: libpulse's default
  std::chrono::milliseconds timeout{5000};
  std::string client_name = "Velmora";
};

std::unique_ptr<DeviceLayer> make_pulse_layer(PulseOptions options = {});

}  // namespace vl::capture::pulse
