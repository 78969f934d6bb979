#pragma once
// Which of the server's sources are input devices: the active capture endpoints of the device
// layer. Kept apart so that tests can check the rule on hand-made source records.

#include <pulse/introspect.h>

namespace vl::capture::pulse {

// A monitor records a sink (the computer's own sound), and a source whose active port reports its
// jack as unplugged records nothing; neither is a microphone.
inline bool is_input_source(const pa_source_info& info) {
  if (info.monitor_of_sink != PA_INVALID_INDEX) return false;
  return info.active_port == nullptr || info.active_port->available != PA_PORT_AVAILABLE_NO;
}

}  // namespace vl::capture::pulse
