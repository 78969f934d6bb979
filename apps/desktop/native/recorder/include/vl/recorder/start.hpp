#pragma once
// The recording start: keeps the computer awake, opens the lecture's source (the room microphone;
// on a video call the computer's sound, with the answer window's microphone), builds the encoder
// and the session client, starts the worker threads, registers the lecture keys, and gives the
// Recording that capture_start installs. Its order is fixed, and a failure undoes exactly what has
// been started so far. Runs on the blocking pool.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vl/capture/device_layer.hpp"
#include "vl/client/config.hpp"
#include "vl/keys/lecture_keys.hpp"
#include "vl/encode/opus_encoder.hpp"
#include "vl/platform/keep_awake.hpp"
#include "vl/recorder/capture_state.hpp"
#include "vl/recorder/forwarder.hpp"
#include "vl/recorder/options.hpp"
#include "vl/recorder/pipeline.hpp"

namespace vl::recorder {

// The recording's ends of a new session client whose task is already running.
struct SessionEnds {
  SessionLink send;                                  // the page commands' messages
  std::unique_ptr<PipelineOutput> output;            // the pipeline's own sender
  std::move_only_function<void(Forwarder)> forward;  // starts forwarding the session's events;
                                                     // dropped uncalled, the events are dropped
};

// Builds the session client from its configuration and starts its task; fails only when the
// client cannot be built, with the client's own text.
using OpenSession = std::function<std::expected<SessionEnds, std::string>(client::TransportConfig)>;

// What a start is made of; all of it outlives every recording.
struct RecorderServices {
  EmitFn emit;
  capture::DeviceLayer* devices = nullptr;
  platform::KeepAwake* keep_awake = nullptr;
  keys::KeyRegistrar* keys = nullptr;
  capture::ThreadSpawner spawn = default_thread_spawner();
  const Clock* clock = &steady_clock();
  std::function<std::expected<encode::VoiceEncoder, std::string>()> create_encoder = encode::create_voice_encoder;
  OpenSession open_session;
  Duration answer_window_length = kAnswerWindowLength;
};

// Refuses, in the recorder's words, every session address the session client would refuse on
// every attempt: not wss:// (ws:// only to this computer), not a URL, a fragment (which would
// swallow the session query), no host, a port above 65535, or a host unusable as a TLS name.
std::expected<void, std::string> check_session_url(std::string_view url);

// The device choice for a microphone setting; a named device falls back to `fallback`.
capture::DeviceChoice device_choice(const Microphone& microphone, capture::DeviceChoice fallback);

std::expected<Recording, std::string> start_recording(RecorderServices& services, const CaptureOptions& options,
                                                      std::uint64_t generation, EndRecording end_recording);

// capture_start with its options: the session address is checked before anything starts.
std::expected<void, std::string> start_capture_command(RecorderHost& host, RecorderState& state,
                                                       RecorderServices& services, CaptureOptions options);

}  // namespace vl::recorder
