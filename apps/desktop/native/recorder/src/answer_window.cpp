/*
 * Keeps a microphone open while cards wait for an answer, and closes it when the last card goes or
 * the time runs out. run_answer_window passes each message to handle and, when none comes in time,
 * lets check_deadline act. The deadline doubles as the open flag: it is set exactly while the
 * window is open, so close does nothing without it and a repeated close sends the pipeline nothing
 * more.
 */
#include "vl/recorder/answer_window.hpp"

#include <algorithm>

namespace vl::recorder {

AnswerWindow::AnswerWindow(EmitFn emit, Sender<PipelineMessage> pipeline, OpenMic open_mic, Duration length,
                           const Clock& clock)
    : emit_(std::move(emit)),
      pipeline_(std::move(pipeline)),
      open_mic_(std::move(open_mic)),
      length_(length),
      clock_(&clock) {}

AnswerWindow::~AnswerWindow() {
  if (mic_) mic_->stop();
}

bool AnswerWindow::handle(const AnswerWindowMessage& message) {
  using Kind = AnswerWindowMessage::Kind;
  switch (message.kind) {
    case Kind::Await:
      if (enabled_) await(message.at_ms);
      return true;
    case Kind::Withdraw:
      remove(message.at_ms);
      return true;
    case Kind::Answered:
      // A "listening" answer keeps the card waiting.
      if (message.flag != 0) remove(message.at_ms);
      return true;
    case Kind::Enable:
      enabled_ = message.flag != 0;
      if (!enabled_) {
        waiting_.clear();
        close();
      }
      return true;
    case Kind::Shutdown:
      shut_down();
      return false;
  }
  return true;
}

void AnswerWindow::check_deadline() {
  if (deadline_ && clock_->now() >= *deadline_) {
    close();
    waiting_.clear();
  }
}

void AnswerWindow::shut_down() { close(); }

void AnswerWindow::await(std::uint64_t at_ms) {
  // A card already waiting is not listed twice, yet it still moves the deadline: with a length of
  // 10 s, awaits at 0 s and 4 s close the window at 14 s.
  if (std::find(waiting_.begin(), waiting_.end(), at_ms) == waiting_.end()) waiting_.push_back(at_ms);
  bool was_closed = !deadline_;
  deadline_ = clock_->now() + length_;
  if (!was_closed) return;
  // Sent before the microphone opens, so its first batches cannot arrive ahead of the switch; a
  // failed open takes it back below.
  pipeline_.send(PipelineMessage::answer_mic(true));
  auto mic = open_mic_();
  if (mic) {
    mic_ = std::move(*mic);
    return;
  }
  pipeline_.send(PipelineMessage::answer_mic(false));
  emit_capture_notice(emit_, "answer mic unavailable: " + mic.error().text());
  waiting_.clear();
  deadline_.reset();
}

void AnswerWindow::remove(std::uint64_t at_ms) {
  auto it = std::find(waiting_.begin(), waiting_.end(), at_ms);
  if (it == waiting_.end()) return;
  waiting_.erase(it);
  if (waiting_.empty()) close();
}

void AnswerWindow::close() {
  if (!deadline_) return;
  deadline_.reset();
  // The pipeline hears of the close first, so batches the microphone still delivers are dropped.
  pipeline_.send(PipelineMessage::answer_mic(false));
  if (mic_) {
    mic_->stop();
    mic_.reset();
  }
}

void run_answer_window(Receiver<AnswerWindowMessage> messages, AnswerWindow window) {
  while (true) {
    std::optional<AnswerWindowMessage> message;
    if (auto deadline = window.deadline()) {
      message = messages.recv_until(*deadline, window.clock());
      // No message on a channel still open means the deadline passed; a closed channel falls
      // through to the shutdown.
      if (!message && !messages.closed()) {
        window.check_deadline();
        continue;
      }
    } else {
      message = messages.recv();
    }
    if (!message) {
      window.shut_down();
      return;
    }
    if (!window.handle(*message)) return;
  }
}

}  // namespace vl::recorder
