/*
 * Drives the audio pipeline with hand-set time, tone batches and fake encoders, and writes each
 * item sent to the session as a short line, so that whole sequences can be compared. Handling a
 * message may run an encoder step, which sends the 100 ms chunks due by then; finishing sends what
 * is left and then the end of audio. The fixture's tests call the handler directly and look at the
 * state between messages. The RunPipeline tests fill and close a channel first, then let
 * run_pipeline work through it on the test's own thread.
 */
#include "vl/recorder/pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <numbers>

#include "event_log.hpp"
#include "vl/encode/voice_gate.hpp"

namespace vl::recorder {
namespace {

using namespace std::chrono_literals;
using encode::SourceMode;
using Kind = PipelineMessage::Kind;

// Frames become three-byte packets; a frame can be made to fail with an Opus error code.
class FakeFrames final : public encode::FrameEncoder {
 public:
  // The code is read through the pointer at each frame, so a test can start the pipeline first and
  // make it fail afterwards.
  explicit FakeFrames(int* fail_code) : fail_code_(fail_code) {}
  int channels() const override { return 1; }
  int encode(std::span<const std::int16_t>, int, std::span<std::uint8_t> out) override {
    if (*fail_code_ != 0) return *fail_code_;
    out[0] = out[1] = out[2] = 0xAB;
    return 3;
  }

 private:
  int* fail_code_;
};

// The session command channel as lines: "audio 0", "start 100", "end 300", "self 100-400",
// "end-of-audio". Sends fail once `accept` is used up.
class RecordedOutput final : public PipelineOutput {
 public:
  // The lines and the budget belong to the test, because the output itself is moved into the
  // pipeline state and out of reach.
  RecordedOutput(std::vector<std::string>* lines, int* accept) : lines_(lines), accept_(accept) {}
  bool send_item(encode::EncodedItem item) override {
    return record(std::visit(
        [](const auto& i) -> std::string {
          using I = std::decay_t<decltype(i)>;
          if constexpr (std::is_same_v<I, encode::Audio>) return "audio " + std::to_string(i.start_ms);
          if constexpr (std::is_same_v<I, encode::SpeechStart>) return "start " + std::to_string(i.at_ms);
          if constexpr (std::is_same_v<I, encode::SpeechEnd>) return "end " + std::to_string(i.at_ms);
        },
        item));
  }
  bool send_self_speech(const SelfSpeechSpan& s) override {
    return record("self " + std::to_string(s.from_ms) + "-" + std::to_string(s.to_ms));
  }
  bool send_end_of_audio() override { return record("end-of-audio"); }

 private:
  bool record(std::string line) {
    // A refused send leaves no line: with a budget of 1, the first item is recorded and later ones
    // fail unseen.
    if (*accept_ == 0) return false;
    --*accept_;
    lines_->push_back(std::move(line));
    return true;
  }
  std::vector<std::string>* lines_;
  int* accept_;
};

// 100 ms of 440 Hz at 16 kHz, `amplitude` being a share of full scale: 0.5 peaks near 16383. A
// batch holds 44 whole cycles, so batches in a row join without a jump.
std::vector<std::int16_t> tone(double amplitude) {
  std::vector<std::int16_t> s(1600);
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<std::int16_t>(amplitude * 32767 * std::sin(2 * std::numbers::pi * 440 * i / 16000.0));
  }
  return s;
}

class PipelineTest : public ::testing::Test {
 protected:
  void make(SourceMode main_mode) {
    state.emplace(PipelineState{
        encode::MixEncoder(encode::MonotonicClock(clock), std::make_unique<encode::EnergyGate>(), main_mode,
                           std::make_unique<FakeFrames>(&fail_code), encode::make_audio_clock()),
        main_mode, std::make_unique<RecordedOutput>(&lines, &accept), log.emitter()});
    // Started at the clock's current time, which becomes chunk time 0 in the recorded lines.
    start_pipeline(*state);
  }
  // One 100 ms batch of `source` after 100 ms more of the encoder's time.
  bool batch(Kind kind, double amplitude) {
    // Time moves before the message is handled, so its step finds the chunk that the batch belongs
    // to due.
    clock.advance(100ms);
    return handle_pipeline_message(*state, {kind, 0, tone(amplitude)});
  }
  bool answer_mic(bool open) { return handle_pipeline_message(*state, PipelineMessage::answer_mic(open)); }

  ManualClock clock;
  testing::EventLog log;
  int fail_code = 0;
  int accept = 1000;
  std::vector<std::string> lines;
  std::optional<PipelineState> state;
};

TEST_F(PipelineTest, ARoomRecordingEndsWithItsLastChunksThenTheEndOfAudio) {
  make(SourceMode::Mic);
  EXPECT_TRUE(batch(Kind::MicSamples, 0.0));
  EXPECT_EQ(lines, (std::vector<std::string>{"audio 0"}));
  // Another 100 ms are now due. The ignored message below does not send them, so it is the final
  // step that gives "audio 100".
  clock.advance(100ms);
  EXPECT_TRUE(answer_mic(false)) << "closing a closed answer microphone is ignored";
  EXPECT_FALSE(handle_pipeline_message(*state, PipelineMessage::finish()));
  EXPECT_EQ(lines, (std::vector<std::string>{"audio 0", "audio 100", "end-of-audio"}));
}

TEST_F(PipelineTest, AnIgnoredAnswerMicMessageRunsNoStep) {
  make(SourceMode::System);
  // Two chunks are due, 0 and 100. The ignored close leaves them waiting; the accepted open sends
  // both before the microphone is mixed in.
  clock.advance(200ms);
  EXPECT_TRUE(answer_mic(false));
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(answer_mic(true));
  EXPECT_EQ(lines, (std::vector<std::string>{"audio 0", "audio 100"})) << "an accepted one steps first";
  clock.advance(100ms);
  // The chunk at 200 is due by now, but an ignored message runs no step, so the count stays at 2.
  EXPECT_TRUE(answer_mic(true));
  EXPECT_EQ(lines.size(), 2u) << "opening an open answer microphone is ignored";
}

TEST_F(PipelineTest, SpeechInProgressAtFinishIsEndedBeforeTheEndOfAudio) {
  make(SourceMode::Mic);
  // Four loud batches leave speech open at 400 ms, and the finish has to close it at that time.
  for (int i = 0; i < 4; ++i) batch(Kind::MicSamples, 0.5);
  finish_pipeline(*state);
  // Keeps the index size() - 2 below in range.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back(), "end-of-audio");
  EXPECT_EQ(lines[lines.size() - 2], "end 400");
}

TEST_F(PipelineTest, TheAnswerMicrophoneMixesTheStudentInAndReportsTheirSpeech) {
  make(SourceMode::System);
  batch(Kind::SystemSamples, 0.0);
  batch(Kind::MicSamples, 0.5);  // dropped: the microphone is not mixed in yet
  EXPECT_TRUE(answer_mic(true));
  for (int i = 0; i < 3; ++i) {
    // The microphone opened at 200 ms and these rounds run at 300, 400 and 500, so its tone fills
    // the three chunks from 200 to 500. The chunk due at the close, at 600 ms, holds no tone,
    // which gives the span 200-500.
    clock.advance(100ms);
    handle_pipeline_message(*state, {Kind::MicSamples, 0, tone(0.5)});
    handle_pipeline_message(*state, {Kind::SystemSamples, 0, tone(0.0)});
  }
  clock.advance(100ms);
  EXPECT_TRUE(answer_mic(false));
  EXPECT_EQ(lines.back(), "self 200-500");
  // Cleared so that the search below sees just what the finish sends.
  lines.clear();
  finish_pipeline(*state);
  EXPECT_EQ(lines.back(), "end-of-audio");
  for (const auto& line : lines) EXPECT_EQ(line.find("self"), std::string::npos) << "the span was sent once";
}

TEST_F(PipelineTest, TheSessionGoingAwayMidStepEndsTheThreadWithoutAnEndOfAudio) {
  make(SourceMode::Mic);
  // Two chunks are due at 200 ms but one send is accepted, so the second fails in the middle of
  // the step and the handler returns false.
  accept = 1;
  clock.advance(200ms);
  EXPECT_FALSE(handle_pipeline_message(*state, {Kind::MicSamples, 0, tone(0.0)}));
  EXPECT_EQ(lines, (std::vector<std::string>{"audio 0"}));
}

TEST_F(PipelineTest, AFailedEncoderStepTellsThePagesAndEndsTheSession) {
  make(SourceMode::Mic);
  // Set after make(), so the start succeeds and it is the first encoded frame that fails.
  fail_code = -3;  // OPUS_INTERNAL_ERROR
  EXPECT_FALSE(batch(Kind::MicSamples, 0.1));
  // No audio got through, yet the end of audio is still sent, so the session ends in order.
  EXPECT_EQ(lines, (std::vector<std::string>{"end-of-audio"}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{R"(capture://notice "opus: opus_encode: internal error")"}));
}

// A room recording's pipeline state for run_pipeline, on `clock`, encoding with `frames`.
PipelineState room_state(const Clock& clock, std::unique_ptr<encode::FrameEncoder> frames, std::vector<std::string>* lines,
                         int* accept, testing::EventLog& log) {
  return PipelineState{encode::MixEncoder(encode::MonotonicClock(clock), std::make_unique<encode::EnergyGate>(),
                                          SourceMode::Mic, std::move(frames), encode::make_audio_clock()),
                       SourceMode::Mic, std::make_unique<RecordedOutput>(lines, accept), log.emitter()};
}

TEST(RunPipeline, AClosedChannelRunsTheFinalStep) {
  ManualClock clock;
  testing::EventLog log;
  int fail = 0, accept = 100;
  std::vector<std::string> lines;
  auto [tx, rx] = make_channel<PipelineMessage>();
  PipelineState state = room_state(clock, std::make_unique<FakeFrames>(&fail), &lines, &accept, log);
  // The clock never moves, so no chunk falls due and this batch leaves no audio line.
  tx.send({Kind::MicSamples, 0, tone(0.0)});
  // Replacing the one sender closes the channel. What is queued can still be read, and
  // run_pipeline then returns instead of waiting for more.
  tx = Sender<PipelineMessage>();
  run_pipeline(std::move(state), std::move(rx));
  EXPECT_EQ(lines, (std::vector<std::string>{"end-of-audio"}));
}

// Frames become one-byte packets; counts the frames that were all silence.
class SilenceCounter final : public encode::FrameEncoder {
 public:
  explicit SilenceCounter(int* silent) : silent_(silent) {}
  int channels() const override { return 1; }
  int encode(std::span<const std::int16_t> pcm, int, std::span<std::uint8_t> out) override {
    // A frame counts only if all its samples are zero, so the zero crossings of a tone do not make
    // it silent.
    if (std::all_of(pcm.begin(), pcm.end(), [](std::int16_t s) { return s == 0; })) ++*silent_;
    out[0] = 0xAB;
    return 1;
  }

 private:
  int* silent_;
};

// Stands still until the encoder has read its origin and the pipeline its start, then reads 300 ms
// on: the pipeline thread was held right after it started.
class HeldAfterStart final : public Clock {
 public:
  // Reads one and two give the same instant, later ones 300 ms more. The count ties the test to
  // who reads the clock: an extra read before the start would move the jump ahead of it. `reads_`
  // is mutable because now() is const.
  Instant now() const override { return Instant{} + std::chrono::hours(1) + (reads_++ < 2 ? 0ms : 300ms); }
  // Returns at once, so a wait on this clock never holds up the test.
  void wait_until(std::unique_lock<std::mutex>&, std::condition_variable_any&, Instant) const override {}

 private:
  mutable int reads_ = 0;
};

TEST(RunPipeline, BatchesQueuedWhileTheThreadWasHeldAllReachTheChunksDueMeanwhile) {
  HeldAfterStart clock;
  testing::EventLog log;
  int silent = 0, accept = 100;
  std::vector<std::string> lines;
  auto [tx, rx] = make_channel<PipelineMessage>();
  PipelineState state = room_state(clock, std::make_unique<SilenceCounter>(&silent), &lines, &accept, log);
  // Three 100 ms batches of a tone wait while the thread is held.
  for (int i = 0; i < 3; ++i) tx.send({Kind::MicSamples, 0, tone(0.5)});
  // Closing an answer microphone that is not open is ignored, so this message behind the batches
  // adds no line of its own.
  tx.send(PipelineMessage::answer_mic(false));
  tx = Sender<PipelineMessage>();
  run_pipeline(std::move(state), std::move(rx));
  std::vector<std::string> audio;
  // The tone also gives speech lines, which are left out of this comparison.
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(audio), [](const auto& l) { return l.starts_with("audio"); });
  EXPECT_EQ(audio, (std::vector<std::string>{"audio 0", "audio 100", "audio 200"}));
  // At the first batch all three chunks are already due. A step run then would have 100 ms of tone
  // for 300 ms of chunks and fill the rest with silence, so the queued batches have to be taken in
  // before the step.
  EXPECT_EQ(silent, 0) << "a chunk due while the thread was held was cut before its batch reached the ring";
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "end-of-audio");
}

}  // namespace
}  // namespace vl::recorder
