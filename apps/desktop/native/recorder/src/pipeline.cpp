#include "vl/recorder/pipeline.hpp"

#include <optional>
#include <utility>

namespace vl::recorder {
namespace {

using encode::MixEncoder;
using encode::SourceMode;

bool own_speech(const encode::ChunkInfo& chunk) { return chunk.speaker == encode::SpeakerLabel::Mic && chunk.voiced; }

// The encoder gave up: the pages are told and the session is ended, so that the recording does
// not stay "recording" without audio.
void give_up(PipelineState& state, const encode::EncodeError& error) {
  emit_capture_notice(state.emit, encode::error_text(error));
  state.output->send_end_of_audio();
}

// One encoder step and its output. False when the thread must end.
bool step(PipelineState& state) {
  auto output = state.encoder.mix_encode_step();
  if (!output) {
    give_up(state, output.error());
    return false;
  }
  return forward_encoded(state, std::move(*output));
}

bool send_open_span(PipelineState& state) {
  auto open = state.spans.disarm();
  return !open || state.output->send_self_speech(*open);
}

// Switches the answer microphone in or out; messages that change nothing are ignored. False when
// the thread must end.
bool answer_mic(PipelineState& state, bool open) {
  bool tracking = state.spans.state() != SpeechSpanTracker::State::Off;
  if (open == tracking) return true;
  if (!step(state)) return false;
  if (open) {
    state.spans.arm();
    state.encoder.set_source_mode(SourceMode::Both);
    return true;
  }
  state.encoder.set_source_mode(state.main_mode);
  return send_open_span(state);
}

}  // namespace

bool forward_encoded(PipelineState& state, encode::MixOutput output) {
  std::vector<SelfSpeechSpan> closed;
  for (const auto& chunk : output.chunks) state.spans.observe(chunk.start_ms, own_speech(chunk), closed);
  for (auto& item : output.items) {
    if (!state.output->send_item(std::move(item))) return false;
  }
  for (const auto& span : closed) {
    if (!state.output->send_self_speech(span)) return false;
  }
  return true;
}

void start_pipeline(PipelineState& state) { state.encoder.begin(); }

bool handle_pipeline_message(PipelineState& state, PipelineMessage message) {
  using Kind = PipelineMessage::Kind;
  switch (message.kind) {
    case Kind::MicSamples:
      state.encoder.push_samples(MixEncoder::Ring::Mic, message.samples);
      return step(state);
    case Kind::SystemSamples:
      state.encoder.push_samples(MixEncoder::Ring::System, message.samples);
      return step(state);
    case Kind::AnswerMic:
      return answer_mic(state, message.flag != 0);
    case Kind::Finish:
      finish_pipeline(state);
      return false;
  }
  return true;
}

void finish_pipeline(PipelineState& state) {
  auto output = state.encoder.finish();
  if (output) {
    if (!forward_encoded(state, std::move(*output))) return;
  } else {
    emit_capture_notice(state.emit, encode::error_text(output.error()));
  }
  if (!send_open_span(state)) return;
  state.output->send_end_of_audio();
}

namespace {

bool carries_samples(const PipelineMessage& message) {
  return message.kind == PipelineMessage::Kind::MicSamples || message.kind == PipelineMessage::Kind::SystemSamples;
}

void push_batch(PipelineState& state, const PipelineMessage& message) {
  state.encoder.push_samples(
      message.kind == PipelineMessage::Kind::MicSamples ? MixEncoder::Ring::Mic : MixEncoder::Ring::System,
      message.samples);
}

}  // namespace

void run_pipeline(PipelineState state, Receiver<PipelineMessage> messages) {
  start_pipeline(state);
  std::optional<PipelineMessage> held;
  for (;;) {
    std::optional<PipelineMessage> message = held ? std::exchange(held, std::nullopt) : messages.recv();
    if (!message) break;
    // Batches that queued up while this thread was held all go into the rings before the step that
    // cuts the chunks due meanwhile. A step after each would cut those chunks from the first batch
    // alone, padded with silence, and leave the later batches a chunk behind for the rest of the
    // recording (every chunk takes at most a chunk's worth).
    if (carries_samples(*message)) {
      while ((held = messages.try_recv()) && carries_samples(*held)) {
        push_batch(state, *message);
        message = std::exchange(held, std::nullopt);
      }
    }
    if (!handle_pipeline_message(state, std::move(*message))) return;
  }
  finish_pipeline(state);
}

}  // namespace vl::recorder
