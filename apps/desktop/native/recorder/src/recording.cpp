/*
 * Ends the parts of a recording in a fixed order, when it is stopped or when another value is
 * moved into it. The two thread owners signal their thread and then join it, so a caller blocks
 * until that thread has returned. Recording keeps all its parts behind one pointer; null means
 * already ended, which makes a second stop or teardown do nothing.
 */
#include "vl/recorder/recording.hpp"

namespace vl::recorder {

KeepAwakeThread& KeepAwakeThread::operator=(KeepAwakeThread&& other) noexcept {
  if (this != &other) {
    release();
    release_ = std::exchange(other.release_, std::nullopt);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void KeepAwakeThread::release() {
  release_.reset();  // the promise's end wakes the thread
  if (thread_.joinable()) thread_.join();
}

AnswerWindowRun& AnswerWindowRun::operator=(AnswerWindowRun&& other) noexcept {
  if (this != &other) {
    shut();
    sender_ = std::exchange(other.sender_, std::nullopt);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void AnswerWindowRun::shut() {
  // The message has to go out before the join, which would otherwise wait on a running window. A
  // second call finds no sender and no joinable thread.
  if (sender_) {
    sender_->send({AnswerWindowMessage::Kind::Shutdown});
    sender_.reset();
  }
  if (thread_.joinable()) thread_.join();
}

Recording& Recording::operator=(Recording&& other) noexcept {
  if (this != &other) {
    teardown();
    parts_ = std::move(other.parts_);
  }
  return *this;
}

bool Recording::send(protocol::ClientMessage message) const {
  return parts_ && parts_->session && parts_->session(std::move(message));
}

void Recording::mark_stopping() {
  if (parts_->status.health) parts_->status.health->with([](RecordingHealth& h) { h.is_stopping = true; });
}

void Recording::stop() {
  if (!parts_) return;
  mark_stopping();
  parts_->answer_window.shut();
  if (parts_->mic) parts_->mic->stop();
  if (parts_->system) parts_->system->stop();
  // Finish makes the pipeline flush its encoder and send the end of audio. That thread is
  // detached, so nothing here waits for it.
  parts_->pipeline.send(PipelineMessage::finish());
  teardown();
}

void Recording::teardown() {
  if (!parts_) return;
  mark_stopping();
  parts_->mic.reset();
  parts_->system.reset();
  parts_->answer_window.shut();
  parts_->pipeline = Sender<PipelineMessage>();
  parts_->session = nullptr;
  parts_->awake.release();
  if (parts_->keys) keys::release_keys(*parts_->keys, parts_->generation, parts_->binding);
  parts_.reset();  // the status context and the application's handles go last
}

}  // namespace vl::recorder
