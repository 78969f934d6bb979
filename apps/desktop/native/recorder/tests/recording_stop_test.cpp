#include <gtest/gtest.h>

#include "vl/recorder/recording.hpp"

namespace vl::recorder {
namespace {

using Kind = PipelineMessage::Kind;

// The answer window as the pipeline hears it: on Shutdown it closes, which tells the pipeline that
// the answer microphone is off, and its thread ends.
std::thread answer_window_stand_in(Receiver<AnswerWindowMessage> messages, Sender<PipelineMessage> pipeline) {
  return std::thread([messages = std::move(messages), pipeline = std::move(pipeline)]() mutable {
    while (auto message = messages.recv()) {
      if (message->kind == AnswerWindowMessage::Kind::Shutdown) break;
    }
    pipeline.send(PipelineMessage::answer_mic(false));
  });
}

std::vector<Kind> drain(Receiver<PipelineMessage>& pipeline) {
  std::vector<Kind> kinds;
  while (auto message = pipeline.try_recv()) kinds.push_back(message->kind);
  return kinds;
}

// The stop shuts the answer window and joins it before the pipeline hears Finish, so nothing of the
// answer window reaches the pipeline after its end; a teardown without a stop sends no Finish.
TEST(RecordingStop, TheAnswerWindowIsShutAndJoinedBeforeThePipelinesFinish) {
  for (bool orderly : {true, false}) {
    auto [pipeline_tx, pipeline_rx] = make_channel<PipelineMessage>();
    auto [window_tx, window_rx] = make_channel<AnswerWindowMessage>();
    auto parts = std::make_unique<RecordingParts>();
    parts->pipeline = pipeline_tx;
    parts->answer_window = AnswerWindowRun(std::move(window_tx), answer_window_stand_in(std::move(window_rx), pipeline_tx));
    pipeline_tx = Sender<PipelineMessage>();
    Recording recording(std::move(parts));
    if (orderly) {
      recording.stop();
      EXPECT_EQ(drain(pipeline_rx), (std::vector<Kind>{Kind::AnswerMic, Kind::Finish}));
    } else {
      recording.teardown();
      EXPECT_EQ(drain(pipeline_rx), (std::vector<Kind>{Kind::AnswerMic}));
    }
    EXPECT_TRUE(pipeline_rx.closed()) << "every sender is gone, the answer window's too";
  }
}

}  // namespace
}  // namespace vl::recorder
