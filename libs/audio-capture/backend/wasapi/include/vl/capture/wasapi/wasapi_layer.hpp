#pragma once
// The device layer on Windows, over the multimedia device enumerator and WASAPI in shared mode.
//
// Input devices are the active capture endpoints in the enumerator's order; the defaults are the
// console role's capture and render endpoints. A device's name is its endpoint's friendly name, its
// ID the endpoint ID, and it sits on the HD Audio bus when its device enumerator name is "HDAUDIO".
// Its format is the shared-mode mix format.
//
// Each stream runs on its own capture thread ("vl-wasapi-read") with a buffer of 200 ms, woken by
// the engine's buffer event (or, with Delivery::Polling, every half device period). A
// stream built on a render endpoint captures loopback, and reports a route change when another
// endpoint becomes the console role's default render endpoint (or none is), since it would go on
// capturing the one it was opened on. Failure codes of the capture calls are
// reported as stream conditions (the device gone or invalidated, its resources invalidated, the
// device busy, the audio service stopped, ...); a packet flagged as a discontinuity, other than the
// stream's first, is a Gap. A microphone stream whose calls succeed but which delivers nothing for
// `silence_limit` after a packet, or for `start_limit` after its start, is reported as a device that
// is not available: an endpoint that stops running without saying so would otherwise leave the
// capture silent for good. A stream's first packet may be slow to come, so the start has a limit of
// its own. Loopback is exempt, since the engine sends no packets at all while nothing plays.
//
// The layer keeps the process's multithreaded COM apartment alive while it lives, so that its
// devices and streams may be used from any thread that has not joined a single-threaded one; when
// it cannot, every query fails with COM's text.

#include <chrono>
#include <memory>

#include "vl/capture/device_layer.hpp"
#include "vl/support/clock.hpp"

namespace vl::capture::wasapi {

enum class Delivery : unsigned char { Event, Polling };

struct WasapiOptions {
  Delivery delivery = Delivery::Event;
  std::chrono::milliseconds silence_limit{2000};
  std::chrono::milliseconds start_limit{10000};
  const Clock* clock = nullptr;  // the silence watch's time; the steady clock when null
};

std::unique_ptr<DeviceLayer> make_wasapi_layer(WasapiOptions options = {});

}  // namespace vl::capture::wasapi
