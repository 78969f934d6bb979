#pragma once
// A running recording: everything its start set up and its teardown releases. Move-only; releasing
// it (destruction) runs the teardown in its fixed order, so every road out of a recording ends the
// same way. stop() is the orderly stop that comes before.

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "vl/capture/types.hpp"
#include "vl/commands/lecture_keys.hpp"
#include "vl/protocol/client.hpp"
#include "vl/recorder/answer_window.hpp"
#include "vl/recorder/events.hpp"
#include "vl/recorder/status.hpp"
#include "vl/support/channel.hpp"

namespace vl::recorder {

// The recording's hold on its "vl-keep-awake" thread: dropping `release` wakes the thread, which
// lets go of the system's keep-awake requirement on its own thread and ends.
struct KeepAwakeThread {
  std::promise<void> release;
  std::thread thread;  // not joinable when the thread could not be created
};

// Sends one client message to the live session; false once the session task has let go.
using SessionLink = std::function<bool(protocol::ClientMessage)>;

struct RecordingParts {
  Sender<PipelineMessage> pipeline;
  commands::KeyRegistrar* keys = nullptr;
  std::uint64_t generation = 0;
  commands::KeyBinding binding;
  StatusContext status;
  std::optional<capture::CaptureHandle> mic;
  std::optional<capture::CaptureHandle> system;
  std::optional<Sender<AnswerWindowMessage>> answer_window;
  std::thread answer_thread;  // "vl-answer-mic", joined at the stop so that no device outlives it
  KeepAwakeThread awake;
  SessionLink session;
};

class Recording {
 public:
  Recording() = default;
  explicit Recording(std::unique_ptr<RecordingParts> parts) : parts_(std::move(parts)) {}
  Recording(Recording&&) noexcept = default;
  Recording& operator=(Recording&& other) noexcept;
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  ~Recording() { teardown(); }

  // The orderly stop: marks the recording as stopping, shuts the answer window down and joins it,
  // stops and joins the captures (microphone first), then sends the pipeline its Finish, so that
  // Finish follows every batch; then the teardown.
  void stop();

  // The release, in order: the captures, the answer window, the pipeline sender, the session
  // link, keep-awake (released and joined), the lecture keys this recording holds. Marks the
  // recording as stopping first, so its own captures' ends are never counted as lost sources.
  void teardown();

  explicit operator bool() const { return parts_ != nullptr; }
  commands::KeyBinding& binding() { return parts_->binding; }
  std::uint64_t generation() const { return parts_->generation; }
  bool send(protocol::ClientMessage message) const;
  RecordingParts* parts() { return parts_.get(); }

 private:
  void mark_stopping();
  void shut_answer_window();

  std::unique_ptr<RecordingParts> parts_;
};

}  // namespace vl::recorder
