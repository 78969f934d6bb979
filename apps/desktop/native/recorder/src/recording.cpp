#include "vl/recorder/recording.hpp"

namespace vl::recorder {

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

void Recording::shut_answer_window() {
  if (parts_->answer_window) {
    parts_->answer_window->send({AnswerWindowMessage::Kind::Shutdown});
    parts_->answer_window.reset();
  }
  if (parts_->answer_thread.joinable()) parts_->answer_thread.join();
}

void Recording::stop() {
  if (!parts_) return;
  mark_stopping();
  shut_answer_window();
  if (parts_->mic) parts_->mic->stop();
  if (parts_->system) parts_->system->stop();
  parts_->pipeline.send(PipelineMessage::finish());
  teardown();
}

void Recording::teardown() {
  if (!parts_) return;
  mark_stopping();
  parts_->mic.reset();
  parts_->system.reset();
  shut_answer_window();
  parts_->pipeline = Sender<PipelineMessage>();
  parts_->session = nullptr;
  {
    auto release = std::move(parts_->awake.release);  // dropped here, which wakes the thread
  }
  if (parts_->awake.thread.joinable()) parts_->awake.thread.join();
  if (parts_->keys) commands::release_keys(*parts_->keys, parts_->generation, parts_->binding);
  parts_.reset();  // the status context and the application's handles go last
}

}  // namespace vl::recorder
