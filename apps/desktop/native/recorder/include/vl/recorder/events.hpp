#pragma once
// The recorder's capture event sink: samples go on to the pipeline thread; starts, re-opens,
// failures and stops keep the recording's health and become statuses and notices for the pages.

#include <cstdint>
#include <optional>
#include <vector>

#include "vl/capture/types.hpp"
#include "vl/recorder/status.hpp"
#include "vl/support/channel.hpp"

namespace vl::recorder {

// One message of the pipeline channel.
struct PipelineMessage {
  enum class Kind : std::uint8_t { MicSamples = 0, SystemSamples = 1, AnswerMic = 2, Finish = 3 };
  Kind kind;
  std::uint8_t flag = 0;  // AnswerMic: 1 the answer microphone opens, 0 it closes
  std::vector<std::int16_t> samples;

  static PipelineMessage answer_mic(bool open) { return {Kind::AnswerMic, static_cast<std::uint8_t>(open), {}}; }
  static PipelineMessage finish() { return {Kind::Finish, 0, {}}; }
};

// "Lost the microphone" / "Lost the computer's sound".
std::string_view lost_text(capture::CaptureSource source);

// The sink of a lecture source (with the recording's status context) or of the answer window's
// microphone (without: its starts and stops are ignored, its re-opens and failures are notices).
// Callable from several capture threads at once; never waits on anything but the health lock.
capture::CaptureEventSink make_capture_sink(EmitFn emit, Sender<PipelineMessage> pipeline,
                                            std::optional<StatusContext> status);

}  // namespace vl::recorder
