#pragma once
// A running recording: everything its start set up and its teardown releases. Move-only; releasing
// it (destruction) runs the teardown in its fixed order, so every road out of a recording ends the
// same way. stop() is the orderly stop that comes before.

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "vl/capture/types.hpp"
#include "vl/keys/lecture_keys.hpp"
#include "vl/protocol/client.hpp"
#include "vl/recorder/answer_window.hpp"
#include "vl/recorder/events.hpp"
#include "vl/recorder/status.hpp"
#include "vl/support/channel.hpp"

namespace vl::recorder {

// The recording's hold on its "vl-keep-awake" thread. Releasing it (release(), or the end of the
// hold) wakes the thread, which lets go of the system's keep-awake requirement on its own thread
// and ends, and joins it.
class KeepAwakeThread {
 public:
  KeepAwakeThread() = default;
  // `thread` waits for `release`'s future; it is not joinable when it could not be created.
  KeepAwakeThread(std::promise<void> release, std::thread thread)
      : release_(std::move(release)), thread_(std::move(thread)) {}
  KeepAwakeThread(KeepAwakeThread&& other) noexcept
      : release_(std::exchange(other.release_, std::nullopt)), thread_(std::move(other.thread_)) {}
  KeepAwakeThread& operator=(KeepAwakeThread&& other) noexcept;
  ~KeepAwakeThread() { release(); }

  void release();

 private:
  std::optional<std::promise<void>> release_;
  std::thread thread_;
};

// A video call's answer window as its recording holds it: the sender of its channel and its thread
// "vl-answer-mic". Shutting it (shut(), or the end of the run) sends Shutdown, drops the sender and
// joins the thread, so that no device outlives it.
class AnswerWindowRun {
 public:
  AnswerWindowRun() = default;
  AnswerWindowRun(Sender<AnswerWindowMessage> sender, std::thread thread)
      : sender_(std::move(sender)), thread_(std::move(thread)) {}
  AnswerWindowRun(AnswerWindowRun&& other) noexcept
      : sender_(std::exchange(other.sender_, std::nullopt)), thread_(std::move(other.thread_)) {}
  AnswerWindowRun& operator=(AnswerWindowRun&& other) noexcept;
  ~AnswerWindowRun() { shut(); }

  void shut();
  bool running() const { return sender_.has_value(); }
  // The channel's sender while the window runs.
  const std::optional<Sender<AnswerWindowMessage>>& sender() const { return sender_; }

 private:
  std::optional<Sender<AnswerWindowMessage>> sender_;
  std::thread thread_;
};

// Sends one client message to the live session; false once the session task has let go.
using SessionLink = std::function<bool(protocol::ClientMessage)>;

struct RecordingParts {
  Sender<PipelineMessage> pipeline;
  keys::KeyRegistrar* keys = nullptr;
  std::uint64_t generation = 0;
  keys::KeyBinding binding;
  StatusContext status;
  std::optional<capture::CaptureHandle> mic;
  std::optional<capture::CaptureHandle> system;
  AnswerWindowRun answer_window;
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
  keys::KeyBinding& binding() { return parts_->binding; }
  std::uint64_t generation() const { return parts_->generation; }
  bool send(protocol::ClientMessage message) const;
  RecordingParts* parts() { return parts_.get(); }

 private:
  void mark_stopping();

  std::unique_ptr<RecordingParts> parts_;
};

}  // namespace vl::recorder
