#include "vl/recorder/start.hpp"

#include "vl/capture/supervisor.hpp"
#include "vl/encode/voice_gate.hpp"

namespace vl::recorder {
namespace {

using capture::DeviceChoice;

// The keep-awake thread: holds the system's requirement from its own thread until released. A
// thread that cannot be created leaves the recording without the hold.
KeepAwakeThread keep_awake(RecorderServices& services) {
  std::promise<void> release;
  auto released = std::make_shared<std::future<void>>(release.get_future());
  auto acknowledged = std::make_shared<std::promise<void>>();
  auto ack = acknowledged->get_future();
  auto thread = services.spawn("vl-keep-awake", [backend = services.keep_awake, acknowledged, released] {
    auto hold = backend ? backend->acquire() : nullptr;
    acknowledged->set_value();
    released->wait();
  });
  if (!thread) return KeepAwakeThread(std::move(release), std::thread());
  ack.wait();
  return KeepAwakeThread(std::move(release), std::move(*thread));
}

// What a start has started before the recording exists. The members are declared in the reverse of
// the order in which a failed start lets go of them, so each owner undoes its own part as the start
// returns: the answer window, the computer's sound, the lecture source's sink, the pipeline channel,
// the status, keep-awake, the end action.
struct Started {
  EndRecording end;
  KeepAwakeThread awake;
  StatusContext status;
  std::optional<Receiver<PipelineMessage>> pipeline_rx;
  Sender<PipelineMessage> pipeline;
  std::optional<capture::CaptureEventSink> sink;
  std::optional<capture::CaptureHandle> system;
  AnswerWindowRun answer_window;
  encode::SourceMode mode = encode::SourceMode::Mic;  // the lecture source

  bool mic_is_source() const { return mode == encode::SourceMode::Mic; }
};

// Keep-awake, the start instant, the health, the pipeline channel and the lecture source's sink.
void prepare(RecorderServices& services, Started& s) {
  s.awake = keep_awake(services);
  s.status = StatusContext{services.emit, services.clock->now(), std::make_shared<HealthCell>(), services.clock};
  auto [pipeline_tx, pipeline_rx] = make_channel<PipelineMessage>();
  s.pipeline = std::move(pipeline_tx);
  s.pipeline_rx = std::move(pipeline_rx);
  s.sink = make_capture_sink(services.emit, s.pipeline, s.status);
}

// The answer window of a video call, on its own thread; without it when the thread cannot start.
AnswerWindowRun start_answer_window(RecorderServices& services, const CaptureOptions& options, const Started& s,
                                    const capture::SupervisorOptions& capture_options) {
  auto [window_tx, window_rx] = make_channel<AnswerWindowMessage>();
  OpenMic open_mic = [devices = services.devices, choice = device_choice(options.microphone, {DeviceChoice::Default{}}),
                      sink = make_capture_sink(services.emit, s.pipeline, std::nullopt), capture_options] {
    return capture::start_mic_capture(*devices, choice, sink, capture_options);
  };
  auto job = std::make_shared<std::pair<Receiver<AnswerWindowMessage>, AnswerWindow>>(
      std::move(window_rx),
      AnswerWindow(services.emit, s.pipeline, std::move(open_mic), services.answer_window_length, *services.clock));
  auto thread =
      services.spawn("vl-answer-mic", [job] { run_answer_window(std::move(job->first), std::move(job->second)); });
  job.reset();
  if (!thread) {
    emit_capture_notice(services.emit, "answer mic unavailable: " + thread.error());
    return {};
  }
  return AnswerWindowRun(std::move(window_tx), std::move(*thread));
}

// A video call listens to the computer's sound, with the answer window for the microphone; when the
// computer's sound cannot be captured, the microphone stays the lecture source.
void open_call_sources(RecorderServices& services, const CaptureOptions& options, Started& s,
                       const capture::SupervisorOptions& capture_options) {
  if (options.venue != Venue::VideoCall) return;
  auto system = capture::start_system_capture(*services.devices, *s.sink, capture_options);
  if (!system) {
    emit_capture_notice(services.emit, "system audio unavailable: " + system.error().text());
    return;
  }
  s.mode = encode::SourceMode::System;
  s.system = std::move(*system);
  s.answer_window = start_answer_window(services, options, s, capture_options);
}

struct BuiltEncoder {
  encode::MixEncoder mix;
  std::int32_t lookahead = 0;  // samples at 16 kHz
  encode::AudioClock audio_clock;
};

// The encoder's clock, gate and rings, and the Opus encoder.
std::expected<BuiltEncoder, std::string> build_encoder(RecorderServices& services, encode::SourceMode mode) {
  auto voice = services.create_encoder();
  if (!voice) return std::unexpected(std::move(voice.error()));
  auto audio_clock = encode::make_audio_clock();
  encode::MixEncoder mix(encode::MonotonicClock(*services.clock), std::make_unique<encode::EnergyGate>(), mode,
                         std::move(voice->encoder), audio_clock);
  return BuiltEncoder{std::move(mix), voice->lookahead, std::move(audio_clock)};
}

// The session client, whose task starts at once.
std::expected<SessionEnds, std::string> open_session(RecorderServices& services, const CaptureOptions& options,
                                                     const BuiltEncoder& encoder) {
  client::TransportConfig config;
  config.url = client::session_url(options.session_url, options.session_id);
  config.lecture_id = options.lecture_id;
  config.token = options.session_token;
  config.codec_version = encode::codec_version();
  config.pre_skip = client::pre_skip_for_lookahead(static_cast<std::uint32_t>(encoder.lookahead));
  config.audio_clock = encoder.audio_clock;
  return services.open_session(std::move(config));
}

// The pipeline thread, which nobody joins: it ends after Finish or when every sender is gone. When it
// cannot start, what it was given goes with it.
std::expected<void, std::string> start_pipeline(RecorderServices& services, encode::MixEncoder mix, SessionEnds& session,
                                                Started& s) {
  auto job = std::make_shared<std::pair<PipelineState, Receiver<PipelineMessage>>>(
      PipelineState{std::move(mix), s.mode, std::move(session.output), services.emit}, std::move(*s.pipeline_rx));
  s.pipeline_rx.reset();
  auto thread = services.spawn("vl-pipeline", [job] { run_pipeline(std::move(job->first), std::move(job->second)); });
  job.reset();
  if (!thread) return std::unexpected(std::move(thread.error()));
  thread->detach();
  return {};
}

// The microphone when it is the lecture source; none when the computer's sound is.
std::expected<std::optional<capture::CaptureHandle>, std::string> open_lecture_mic(
    RecorderServices& services, const CaptureOptions& options, Started& s,
    const capture::SupervisorOptions& capture_options) {
  if (!s.mic_is_source()) return std::nullopt;
  DeviceChoice fallback =
      options.venue == Venue::Room ? DeviceChoice{DeviceChoice::Auto{}} : DeviceChoice{DeviceChoice::Default{}};
  auto opened = capture::start_mic_capture(*services.devices, device_choice(options.microphone, fallback), *s.sink,
                                           capture_options);
  if (!opened) return std::unexpected(opened.error().text());
  return std::move(*opened);
}

// The lecture keys, each registered when the system lets us.
keys::KeyBinding bind_keys(RecorderServices& services, const CaptureOptions& options, std::uint64_t generation) {
  if (!services.keys) return {};
  return keys::register_recording_keys(*services.keys, generation, keys::recording_chords(options.keys));
}

}  // namespace

DeviceChoice device_choice(const Microphone& microphone, DeviceChoice fallback) {
  if (const auto* preset = std::get_if<MicrophonePreset>(&microphone)) {
    if (*preset == MicrophonePreset::BuiltIn) return {DeviceChoice::Auto{}};
    return {DeviceChoice::Default{}};
  }
  return DeviceChoice::named(std::get<MicrophoneDevice>(microphone).device_id, std::move(fallback));
}

std::expected<Recording, std::string> start_recording(RecorderServices& services, const CaptureOptions& options,
                                                      std::uint64_t generation, EndRecording end_recording) {
  const capture::SupervisorOptions capture_options{services.clock, services.spawn};
  Started s;
  s.end = std::move(end_recording);
  prepare(services, s);
  open_call_sources(services, options, s, capture_options);

  auto encoder = build_encoder(services, s.mode);
  if (!encoder) return std::unexpected(std::move(encoder.error()));
  auto session = open_session(services, options, *encoder);
  if (!session) return std::unexpected(std::move(session.error()));
  if (auto started = start_pipeline(services, std::move(encoder->mix), *session, s); !started) {
    return std::unexpected(std::move(started.error()));
  }

  ForwarderContext forwarding{services.emit, s.status, s.answer_window.sender(), std::move(s.end)};
  auto mic = open_lecture_mic(services, options, s, capture_options);
  if (!mic) {
    // The pipeline sends the session the end of audio and stops.
    s.pipeline.send(PipelineMessage::finish());
    return std::unexpected(std::move(mic.error()));
  }
  session->forward(Forwarder(std::move(forwarding)));

  auto parts = std::make_unique<RecordingParts>();
  parts->keys = services.keys;
  parts->generation = generation;
  parts->binding = bind_keys(services, options, generation);
  parts->pipeline = std::move(s.pipeline);
  parts->status = std::move(s.status);
  parts->mic = std::move(*mic);
  parts->system = std::move(s.system);
  parts->answer_window = std::move(s.answer_window);
  parts->awake = std::move(s.awake);
  parts->session = std::move(session->send);
  return Recording(std::move(parts));
}

std::expected<void, std::string> start_capture_command(RecorderHost& host, RecorderState& state,
                                                       RecorderServices& services, CaptureOptions options) {
  // The address exactly as the session client will read it on every attempt.
  if (auto checked = check_session_url(client::session_url(options.session_url, options.session_id)); !checked) {
    return checked;
  }
  return capture_start(host, state,
                       [&services, options = std::move(options)](std::uint64_t generation, EndRecording end) {
                         return start_recording(services, options, generation, std::move(end));
                       });
}

}  // namespace vl::recorder
