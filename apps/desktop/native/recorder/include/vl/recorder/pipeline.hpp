#pragma once
// The pipeline thread ("vl-pipeline"): takes sample batches and control from one channel, runs one
// encoder step per message, and hands the encoded items, the student's self-speech spans and at
// the end the end of audio to the session. It owns the encoder state; nothing here is locked.

#include <memory>

#include "vl/encode/mix_encoder.hpp"
#include "vl/recorder/events.hpp"
#include "vl/recorder/speech_span.hpp"
#include "vl/recorder/status.hpp"
#include "vl/support/channel.hpp"

namespace vl::recorder {

// Where the pipeline's output goes: the session command channel. Each send never blocks and
// answers false once the session task has let go of the channel.
class PipelineOutput {
 public:
  virtual ~PipelineOutput() = default;
  virtual bool send_item(encode::EncodedItem item) = 0;
  virtual bool send_self_speech(const SelfSpeechSpan& span) = 0;
  virtual bool send_end_of_audio() = 0;
};

struct PipelineState {
  encode::MixEncoder encoder;
  encode::SourceMode main_mode;  // the mode the recording started with
  std::unique_ptr<PipelineOutput> output;
  EmitFn emit;  // notices
  SpeechSpanTracker spans{};
};

// Sends one step's output: every item in order, then the spans its chunks closed. False at the
// first send that fails (what is left is dropped).
bool forward_encoded(PipelineState& state, encode::MixOutput output);

// The thread body's steps, for the thread and for tests that drive it message by message.
void start_pipeline(PipelineState& state);
// False when the thread must end: after Finish (the final step has run), a failed send, or a failed
// encoder step.
bool handle_pipeline_message(PipelineState& state, PipelineMessage message);
// The final step, the span still open and the end of audio (unless the session is gone).
void finish_pipeline(PipelineState& state);

// The thread body. Ends after Finish or once every sender is gone (after a last step, the span
// still open and the end of audio), when a send to the session fails, or when an encoder step
// fails: then the pages get a notice and the session the end of audio, so that it ends.
void run_pipeline(PipelineState state, Receiver<PipelineMessage> messages);

}  // namespace vl::recorder
