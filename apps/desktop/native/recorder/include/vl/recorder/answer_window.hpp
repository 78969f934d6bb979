#pragma once
// The answer window of a video call: while a card raised by the student's name or request for help
// awaits an answer (and for at most `length` after the latest such card), the microphone is open
// and mixed in, so that the student's spoken answer reaches the session.
//
// Runs on its own thread ("vl-answer-mic"), which owns all of its state; the forwarder and the
// recording only send to its channel.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "vl/capture/types.hpp"
#include "vl/recorder/events.hpp"
#include "vl/recorder/status.hpp"
#include "vl/support/channel.hpp"
#include "vl/support/clock.hpp"

namespace vl::recorder {

inline constexpr Duration kAnswerWindowLength = std::chrono::seconds(30);

struct AnswerWindowMessage {
  enum class Kind : std::uint8_t { Await = 0, Withdraw = 1, Answered = 2, Enable = 3, Shutdown = 4 };
  Kind kind;
  std::uint8_t flag = 0;    // Answered: the answer state's index (0 "listening"); Enable: 1 allowed
  std::uint64_t at_ms = 0;  // the card's stamp, which is how a card is known
  friend bool operator==(const AnswerWindowMessage&, const AnswerWindowMessage&) = default;
};

// Opens the microphone for one window (a fresh copy of the recording's device choice and the
// answer microphone's sink inside).
using OpenMic = std::function<std::expected<capture::CaptureHandle, capture::CaptureError>()>;

class AnswerWindow {
 public:
  AnswerWindow(EmitFn emit, Sender<PipelineMessage> pipeline, OpenMic open_mic, Duration length = kAnswerWindowLength,
               const Clock& clock = steady_clock());
  AnswerWindow(AnswerWindow&&) noexcept = default;
  ~AnswerWindow();

  // Handles one message; false once the window has shut down.
  bool handle(const AnswerWindowMessage& message);
  // Closes the window when its deadline has come.
  void check_deadline();
  // Closes an open window (the channel closed).
  void shut_down();

  std::optional<Instant> deadline() const { return deadline_; }
  const std::vector<std::uint64_t>& waiting() const { return waiting_; }
  const Clock& clock() const { return *clock_; }

 private:
  void await(std::uint64_t at_ms);
  void remove(std::uint64_t at_ms);
  void close();

  EmitFn emit_;
  Sender<PipelineMessage> pipeline_;
  OpenMic open_mic_;
  Duration length_;
  const Clock* clock_;
  std::vector<std::uint64_t> waiting_;
  std::optional<Instant> deadline_;  // present exactly while the window is open
  bool enabled_ = true;
  std::optional<capture::CaptureHandle> mic_;
};

// The thread body: handles messages until Shutdown or until every sender is gone, and closes the
// window when its deadline passes.
void run_answer_window(Receiver<AnswerWindowMessage> messages, AnswerWindow window);

}  // namespace vl::recorder
