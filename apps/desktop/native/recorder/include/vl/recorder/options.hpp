#pragma once
// The options one recording is started with (the argument `options` of capture_start). Nothing of
// them is kept after the start. The session token must never reach a text, an event or a log.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "vl/keys/lecture_keys.hpp"
#include "vl/json/value.hpp"

namespace vl::recorder {

enum class Venue : std::uint8_t { Room = 0, VideoCall = 1 };

enum class MicrophonePreset : std::uint8_t { BuiltIn = 0, Default = 1 };
struct MicrophoneDevice {
  std::string device_id;  // the device's name as the microphone list gives it
  friend bool operator==(const MicrophoneDevice&, const MicrophoneDevice&) = default;
};
using Microphone = std::variant<MicrophonePreset, MicrophoneDevice>;

struct CaptureOptions {
  Venue venue = Venue::Room;
  Microphone microphone = MicrophonePreset::BuiltIn;
  std::string session_url;
  std::string session_token;
  std::string lecture_id;
  std::string session_id;
  std::optional<keys::LectureKeys> keys;  // none: the default chords
};

// Reads an object (a key given twice keeps its last value; keys are read in sorted byte order,
// unknown ones skipped; the first bad value by that order, then the first missing key in
// declaration order, is reported) or an array of 6 or 7 elements. The error is the JSON reader's
// message; it never shows the session token's value.
std::expected<CaptureOptions, std::string> read_capture_options(json::Value value);

}  // namespace vl::recorder
