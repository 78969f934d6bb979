#include "vl/recorder/start.hpp"

#include "vl/capture/supervisor.hpp"
#include "vl/encode/voice_gate.hpp"

namespace vl::recorder {
namespace {

using capture::DeviceChoice;

bool is_loopback(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// The keep-awake thread: holds the system's requirement from its own thread until released.
KeepAwakeThread keep_awake(RecorderServices& services) {
  KeepAwakeThread awake;
  auto acknowledged = std::make_shared<std::promise<void>>();
  auto ack = acknowledged->get_future();
  auto released = std::make_shared<std::future<void>>(awake.release.get_future());
  auto thread = services.spawn("vl-keep-awake", [backend = services.keep_awake, acknowledged, released] {
    auto hold = backend ? backend->acquire() : nullptr;
    acknowledged->set_value();
    released->wait();
  });
  if (thread) {
    awake.thread = std::move(*thread);
    ack.wait();
  }
  return awake;
}

void release_keep_awake(KeepAwakeThread& awake) {
  { auto release = std::move(awake.release); }
  if (awake.thread.joinable()) awake.thread.join();
}

// What a start has started so far, undone in the fixed order when a later step fails.
struct Started {
  KeepAwakeThread awake;
  std::optional<capture::CaptureHandle> system;
  std::optional<Sender<AnswerWindowMessage>> answer_window;
  std::thread answer_thread;
  std::optional<capture::CaptureEventSink> sink;
  Sender<PipelineMessage> pipeline;
  std::optional<Receiver<PipelineMessage>> pipeline_rx;
  std::optional<StatusContext> status;
  EndRecording end;

  std::string undo(std::string error) {
    if (answer_window) {
      answer_window->send({AnswerWindowMessage::Kind::Shutdown});
      answer_window.reset();
    }
    if (answer_thread.joinable()) answer_thread.join();
    system.reset();
    sink.reset();
    pipeline = Sender<PipelineMessage>();
    pipeline_rx.reset();
    status.reset();
    release_keep_awake(awake);
    end = nullptr;
    return error;
  }
};

}  // namespace

std::expected<void, std::string> check_session_url(std::string_view url) {
  std::string_view rest;
  bool secure = url.starts_with("wss://");
  if (secure) {
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else {
    return std::unexpected(std::string("the session address must start with wss://"));
  }
  if (url.find('#') != std::string_view::npos) {
    return std::unexpected(std::string("the session address must not have a fragment"));
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (host.starts_with('[')) {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return std::unexpected(std::string("the session address has no host"));
  if (!secure && !is_loopback(host)) {
    return std::unexpected(std::string("the session address must start with wss://"));
  }
  return {};
}

DeviceChoice device_choice(const Microphone& microphone, DeviceChoice fallback) {
  if (const auto* preset = std::get_if<MicrophonePreset>(&microphone)) {
    if (*preset == MicrophonePreset::BuiltIn) return {DeviceChoice::Auto{}};
    return {DeviceChoice::Default{}};
  }
  return DeviceChoice::named(std::get<MicrophoneDevice>(microphone).device_id, std::move(fallback));
}

std::expected<Recording, std::string> start_recording(RecorderServices& services, const CaptureOptions& options,
                                                      std::uint64_t generation, EndRecording end_recording) {
  Started s;
  s.end = std::move(end_recording);
  const capture::SupervisorOptions capture_options{services.clock, services.spawn};

  // 1-4: keep-awake, the start instant, the health, the pipeline channel and the lecture sink.
  s.awake = keep_awake(services);
  const Instant start = services.clock->now();
  s.status = StatusContext{services.emit, start, std::make_shared<HealthCell>(), services.clock};
  auto [pipeline_tx, pipeline_rx] = make_channel<PipelineMessage>();
  s.pipeline = std::move(pipeline_tx);
  s.pipeline_rx = std::move(pipeline_rx);
  s.sink = make_capture_sink(services.emit, s.pipeline, s.status);

  // 5: a video call listens to the computer's sound, with the answer window for the microphone.
  bool mic_is_source = true;
  if (options.venue == Venue::VideoCall) {
    auto system = capture::start_system_capture(*services.devices, *s.sink, capture_options);
    if (!system) {
      emit_capture_notice(services.emit, "system audio unavailable: " + system.error().text());
    } else {
      mic_is_source = false;
      s.system = std::move(*system);
      auto [window_tx, window_rx] = make_channel<AnswerWindowMessage>();
      OpenMic open_mic = [devices = services.devices, choice = device_choice(options.microphone, {DeviceChoice::Default{}}),
                          sink = make_capture_sink(services.emit, s.pipeline, std::nullopt), capture_options] {
        return capture::start_mic_capture(*devices, choice, sink, capture_options);
      };
      auto job = std::make_shared<std::pair<Receiver<AnswerWindowMessage>, AnswerWindow>>(
          std::move(window_rx),
          AnswerWindow(services.emit, s.pipeline, std::move(open_mic), services.answer_window_length, *services.clock));
      auto thread = services.spawn("vl-answer-mic",
                                   [job] { run_answer_window(std::move(job->first), std::move(job->second)); });
      job.reset();
      if (thread) {
        s.answer_window = std::move(window_tx);
        s.answer_thread = std::move(*thread);
      } else {
        emit_capture_notice(services.emit, "answer mic unavailable: " + thread.error());
      }
    }
  }
  const auto main_mode = mic_is_source ? encode::SourceMode::Mic : encode::SourceMode::System;

  // 6-8: the encoder's clock, gate and rings, and the Opus encoder.
  auto voice = services.create_encoder();
  if (!voice) return std::unexpected(s.undo(voice.error()));
  auto audio_clock = encode::make_audio_clock();
  encode::MixEncoder encoder(encode::MonotonicClock(*services.clock), std::make_unique<encode::EnergyGate>(),
                             main_mode, std::move(voice->encoder), audio_clock);

  // 9-12: the session client, whose task starts at once.
  client::TransportConfig config;
  config.url = client::session_url(options.session_url, options.session_id);
  config.lecture_id = options.lecture_id;
  config.token = options.session_token;
  config.codec_version = encode::codec_version();
  config.pre_skip = client::pre_skip_for_lookahead(static_cast<std::uint32_t>(voice->lookahead));
  config.audio_clock = audio_clock;
  auto session = services.open_session(std::move(config));
  if (!session) return std::unexpected(s.undo(session.error()));

  // 13: the pipeline thread.
  auto job = std::make_shared<std::pair<PipelineState, Receiver<PipelineMessage>>>(
      PipelineState{std::move(encoder), main_mode, std::move(session->output), services.emit},
      std::move(*s.pipeline_rx));
  s.pipeline_rx.reset();
  auto pipeline_thread =
      services.spawn("vl-pipeline", [job] { run_pipeline(std::move(job->first), std::move(job->second)); });
  job.reset();
  if (!pipeline_thread) {
    session->send = nullptr;
    session->forward = nullptr;
    return std::unexpected(s.undo(pipeline_thread.error()));
  }
  pipeline_thread->detach();

  // 14-16: the forwarder's context, the microphone when it is the source, then the forwarder.
  ForwarderContext forwarding{services.emit, *s.status, s.answer_window, std::move(s.end)};
  std::optional<capture::CaptureHandle> mic;
  if (mic_is_source) {
    DeviceChoice fallback = options.venue == Venue::Room ? DeviceChoice{DeviceChoice::Auto{}}
                                                         : DeviceChoice{DeviceChoice::Default{}};
    auto opened = capture::start_mic_capture(*services.devices, device_choice(options.microphone, fallback), *s.sink,
                                             capture_options);
    if (!opened) {
      s.pipeline.send(PipelineMessage::finish());
      { auto dropped = std::move(forwarding); }
      session->send = nullptr;
      return std::unexpected(s.undo(opened.error().text()));
    }
    mic = std::move(*opened);
  }
  session->forward(Forwarder(std::move(forwarding)));

  // 17-18: the lecture keys, then the recording.
  auto parts = std::make_unique<RecordingParts>();
  parts->keys = services.keys;
  parts->generation = generation;
  if (services.keys) {
    parts->binding = commands::register_recording_keys(*services.keys, generation, commands::recording_chords(options.keys));
  }
  parts->pipeline = std::move(s.pipeline);
  parts->status = std::move(*s.status);
  parts->mic = std::move(mic);
  parts->system = std::move(s.system);
  parts->answer_window = std::move(s.answer_window);
  parts->answer_thread = std::move(s.answer_thread);
  parts->awake = std::move(s.awake);
  parts->session = std::move(session->send);
  return Recording(std::move(parts));
}

std::expected<void, std::string> start_capture_command(RecorderHost& host, RecorderState& state,
                                                       RecorderServices& services, CaptureOptions options) {
  if (auto checked = check_session_url(options.session_url); !checked) return checked;
  return capture_start(host, state,
                       [&services, options = std::move(options)](std::uint64_t generation, EndRecording end) {
                         return start_recording(services, options, generation, std::move(end));
                       });
}

}  // namespace vl::recorder
