#pragma once
// The device layer on Linux, over libpulse (a PulseAudio server, or PipeWire's pulse server).
//
// Input devices are the server's sources without the monitors and without those whose active
// port is unplugged; the default output is the default sink, captured as loopback from its
// monitor. A default source that is no input device counts as no default input. Every query and every open waits at most
// `timeout`; each query uses a short connection of its own, so the layer is thread-safe.
//
// Each stream runs its own main loop on its own capture thread ("vl-pulse-read"), asks for 100 ms
// fragments with the source's latency adjusted to them, and is never moved to another device by
// the server. Its start succeeds once the server has confirmed that the stream runs. A stream
// that dies (its device gone, the server gone) or delivers nothing for 2 s (its source suspended,
// say, while the socket stays open) reports DeviceNotAvailable, and so does one whose first data
// has not come within the start limit; a loopback stream reports
// RouteChanged once the default sink is another one; holes and overruns are reported as Gap.

#include <chrono>
#include <memory>
#include <string>

#include "vl/capture/device_layer.hpp"
#include "vl/support/clock.hpp"

namespace vl::capture::pulse {

struct PulseOptions {
  std::string server;  // e.g. "unix:/run/user/1000/pulse/native"; empty: libpulse's default
  std::chrono::milliseconds timeout{5000};
  std::string client_name = "Velmora";
  const Clock* clock = nullptr;  // the timeouts' and the watches' time; the steady clock when null
  std::chrono::milliseconds start_limit{10000};  // the watch's limit before a stream's first data
};

std::unique_ptr<DeviceLayer> make_pulse_layer(PulseOptions options = {});

}  // namespace vl::capture::pulse
