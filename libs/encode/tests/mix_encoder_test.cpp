/*
 * Drives MixEncoder with hand-set time, made-up sound and, where needed, scripted voice verdicts,
 * then checks the items, labels and samples that come out. Most tests use Harness: they call
 * begin, push samples into a ring, move the clock with at, and take the result of step. Time alone
 * decides how many chunks are due, so one step after a long jump cuts several at once. A chunk
 * lasts 100 ms and holds 1600 samples, encoded as five frames of 320.
 */
#include "vl/encode/mix_encoder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "fakes.hpp"

namespace vl::encode {
namespace {

using testing::RecordingEncoder;
using testing::ScriptedGate;
using Ring = MixEncoder::Ring;

// A square wave of ±amplitude, one chunk long.
std::vector<std::int16_t> square(std::int16_t amplitude, std::size_t n = kChunkSamples) {
  std::vector<std::int16_t> v(n);
  // Every sample has the same magnitude, so the RMS equals the amplitude and level_db gives a
  // predictable level. Even positions are positive and odd ones negative, which the saturation
  // test relies on.
  for (std::size_t i = 0; i < n; ++i) v[i] = i % 2 ? static_cast<std::int16_t>(-amplitude) : amplitude;
  return v;
}

// The amplitude of a square wave at `db` dB full scale.
std::int16_t amplitude_at(double db) { return static_cast<std::int16_t>(std::lround(32768 * std::pow(10.0, db / 20))); }

// Starts at 1 so that no real sample looks like the zeros used as padding, and differs at each
// position so that a shifted or repeated slice shows. Lengths up to 32767 fit without wrapping.
std::vector<std::int16_t> ramp(std::size_t n) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>(i + 1);
  return v;
}

// Items as short words: "S0" a speech start at 0, "A100" the audio chunk at 100, "E900" a speech end.
std::vector<std::string> words(const std::vector<EncodedItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (const auto* a = std::get_if<Audio>(&item)) out.push_back("A" + std::to_string(a->start_ms));
    if (const auto* s = std::get_if<SpeechStart>(&item)) out.push_back("S" + std::to_string(s->at_ms));
    if (const auto* e = std::get_if<SpeechEnd>(&item)) out.push_back("E" + std::to_string(e->at_ms));
  }
  return out;
}

// Holds an encoder together with the fakes around it. The member order matters: `encoder` is built
// from `clock`, `log` and `audio`, so it must be declared after them, and it is then also
// destroyed before them.
struct Harness {
  explicit Harness(SourceMode mode, std::unique_ptr<VoiceGate> voice = std::make_unique<EnergyGate>())
      : encoder(MonotonicClock(clock), std::move(voice), mode, std::make_unique<RecordingEncoder>(log), audio) {}

  // Milliseconds count from the harness's construction, not from begin. The manual clock stands
  // still while the members are built, so `origin` matches the encoder's own zero.
  void at(std::uint64_t ms) { clock.set(origin + std::chrono::milliseconds(ms)); }
  MixOutput step() {
    // A failed step marks the test as failed but yields an empty output, so the checks after it
    // can still run. Tests that expect an error call mix_encode_step directly.
    auto out = encoder.mix_encode_step();
    EXPECT_TRUE(out.has_value());
    return out ? std::move(*out) : MixOutput{};
  }
  // The samples the encoder was given for chunk `index` of all chunks encoded so far.
  std::vector<std::int16_t> chunk(std::size_t index) const {
    std::vector<std::int16_t> samples;
    for (std::size_t f = 0; f < kFramesPerChunk; ++f) {
      // Frames lie in the log in encoding order, so chunk 2 is frames 10 to 14. The index counts
      // chunks, not milliseconds, and at() throws if the chunk was not encoded.
      const auto& frame = log->frames.at(index * kFramesPerChunk + f);
      samples.insert(samples.end(), frame.begin(), frame.end());
    }
    return samples;
  }
  std::vector<SpeakerLabel> labels(const MixOutput& out) const {
    std::vector<SpeakerLabel> v;
    for (const auto& c : out.chunks) v.push_back(c.speaker);
    return v;
  }

  vl::ManualClock clock;
  vl::Instant origin = clock.now();
  std::shared_ptr<RecordingEncoder::Log> log = std::make_shared<RecordingEncoder::Log>();
  AudioClock audio = make_audio_clock();
  MixEncoder encoder;
};

std::unique_ptr<ScriptedGate> script(std::deque<bool> verdicts) {
  return std::make_unique<ScriptedGate>(std::move(verdicts));
}

// Part milliseconds are cut off, so 999 µs still reads 0. A time before construction also reads 0,
// where a plain conversion to the unsigned result would wrap to a huge number.
TEST(MonotonicClock, CountsWholeMillisecondsSinceItWasBuilt) {
  vl::ManualClock clock;
  const vl::Instant built = clock.now();
  const MonotonicClock ms(clock);
  const std::pair<std::chrono::microseconds, std::uint64_t> rows[] = {
      {std::chrono::microseconds(0), 0},       {std::chrono::microseconds(999), 0},
      {std::chrono::microseconds(1000), 1},    {std::chrono::microseconds(1234999), 1234},
      {std::chrono::microseconds(-5000), 0},  // before it was built
  };
  for (const auto& [offset, expected] : rows) {
    clock.set(built + offset);
    EXPECT_EQ(ms.now_ms(), expected) << offset.count();
  }
}

TEST(MixEncoder, PublishesTheClockButBuildsNothingBeforeBeginOrBeforeTheFirstChunk) {
  Harness h(SourceMode::Mic);
  // A leftover value, to show that a step before begin overwrites the published clock with 0.
  h.audio->store(77);
  h.at(500);
  auto before = h.step();
  EXPECT_TRUE(before.items.empty());
  EXPECT_EQ(h.audio->load(), 0u);

  h.encoder.begin();  // the timeline starts at 500
  h.encoder.push_samples(Ring::Mic, square(1000));
  // 99 ms after begin at 500: one millisecond short of a full chunk, although a chunk's worth of
  // samples is already queued.
  h.at(599);
  auto early = h.step();
  EXPECT_TRUE(early.items.empty());
  EXPECT_TRUE(early.chunks.empty());
  EXPECT_EQ(h.audio->load(), 99u);
}

TEST(MixEncoder, AfterAStallBuildsEveryDueChunkFromTheQueuedSamplesThenZeros) {
  Harness h(SourceMode::Mic, script({}));
  h.encoder.begin();
  // Enough for one full chunk of 1600 and 900 samples of the second. The other eight due chunks
  // find the ring empty.
  h.encoder.push_samples(Ring::Mic, ramp(2500));
  h.at(1000);
  auto out = h.step();
  EXPECT_EQ(words(out.items), (std::vector<std::string>{"A0", "A100", "A200", "A300", "A400", "A500", "A600",
                                                        "A700", "A800", "A900"}));
  ASSERT_EQ(out.chunks.size(), 10u);
  EXPECT_EQ(h.log->frames.size(), 50u);
  for (int size : h.log->frame_sizes) EXPECT_EQ(size, 320);

  const auto all = ramp(2500);
  EXPECT_EQ(h.chunk(0), std::vector<std::int16_t>(all.begin(), all.begin() + 1600));
  auto second = std::vector<std::int16_t>(all.begin() + 1600, all.end());
  second.resize(1600, 0);  // a short ring leaves zeros at the chunk's end
  EXPECT_EQ(h.chunk(1), second);
  for (std::size_t k = 2; k < 10; ++k) EXPECT_EQ(h.chunk(k), std::vector<std::int16_t>(1600, 0)) << k;
  EXPECT_EQ(h.audio->load(), 1000u);

  // The stall leaves no debt behind: the next chunk covers 1000 to 1100 and is not cut until 1100.
  h.at(1099);
  EXPECT_TRUE(h.step().items.empty());
  EXPECT_EQ(h.audio->load(), 1099u);
  h.at(1100);
  EXPECT_EQ(words(h.step().items), std::vector<std::string>{"A1000"});
}

TEST(MixEncoder, CutsChunksByTheFirstReadingAndPublishesTheSecond) {
  // Readings: when the clock is built, at begin, then twice per step.
  testing::ScriptedClock clock({0, 40, 1040, 1077, 1139, 1141});
  auto audio = make_audio_clock();
  MixEncoder encoder(MonotonicClock(clock), script({}), SourceMode::Mic,
                     std::make_unique<RecordingEncoder>(std::make_shared<RecordingEncoder::Log>()), audio);
  encoder.begin();  // the timeline starts at 40
  auto first = encoder.mix_encode_step();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->chunks.size(), 10u);  // 1000 ms are due at the first reading; 1037 at the second
  EXPECT_EQ(audio->load(), 1037u);
  // This step tells the two readings apart for cutting. By the first, 1139 - 40 = 1099 ms have
  // passed and nothing is due; by the second, 1101 ms, a chunk would have come out.
  auto second = encoder.mix_encode_step();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->chunks.empty());  // 1099 ms: the chunk at 1000 is not yet due
  EXPECT_EQ(audio->load(), 1101u);
}

TEST(MixEncoder, MicModeNeverReadsTheComputerSound) {
  Harness h(SourceMode::Mic);
  h.encoder.begin();
  h.encoder.push_samples(Ring::System, square(10000, 3200));
  // Samples for a ring the mode doesn't use are refused on arrival, so they can't pile up and
  // surface after a later switch.
  EXPECT_EQ(h.encoder.queued(Ring::System), 0u);
  h.encoder.push_samples(Ring::Mic, square(amplitude_at(-60), 3200));
  h.at(200);
  auto out = h.step();
  EXPECT_EQ(h.labels(out), (std::vector{SpeakerLabel::Mic, SpeakerLabel::Mic}));
  EXPECT_EQ(h.chunk(0), square(amplitude_at(-60)));
}

// A gap of exactly 6 dB still counts as Both; 6.5 dB names the louder side. A level of -52 is
// treated as quiet and -51 is not, so -52 against -51 gives System despite the 1 dB gap. With both
// sides quiet there is no decision.
TEST(SpeakerDecision, FollowsTheLouderSourceByMoreThanSixDecibels) {
  struct Row {
    double mic, system;
    std::optional<SpeakerLabel> expected;
  };
  const Row rows[] = {
      {-30, -60, SpeakerLabel::Mic},    {-30, -52, SpeakerLabel::Mic},     {-30, -36.5, SpeakerLabel::Mic},
      {-30, -36, SpeakerLabel::Both},   {-30, -24, SpeakerLabel::Both},    {-30, -23.5, SpeakerLabel::System},
      {-30, -20, SpeakerLabel::System}, {-52, -51, SpeakerLabel::System},  {-120, -40, SpeakerLabel::System},
      {-51, -120, SpeakerLabel::Mic},   {-52, -52, std::nullopt},          {-120, -120, std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(decide_speaker(r.mic, r.system), r.expected) << r.mic << " " << r.system;
}

// All four chunks are queued before time moves, and the single step at 400 cuts them in order. The
// two loud microphone chunks under the hold are taken from the ring and discarded, which is why
// chunks 2 and 3 come out as zeros.
TEST(MixEncoder, BothModeMixesOrLetsTheComputerSoundHoldForThreeChunks) {
  Harness h(SourceMode::Both);
  h.encoder.begin();
  const auto mic30 = square(amplitude_at(-30));
  const auto sys60 = square(amplitude_at(-60));
  const auto sys20 = square(amplitude_at(-20));
  const auto mic10 = square(amplitude_at(-10));
  // Chunk 0: the microphone leads; both are mixed.
  h.encoder.push_samples(Ring::Mic, mic30);
  h.encoder.push_samples(Ring::System, sys60);
  // Chunk 1: the computer's sound leads: it alone, and for the two chunks after it.
  h.encoder.push_samples(Ring::Mic, mic30);
  h.encoder.push_samples(Ring::System, sys20);
  // Chunks 2 and 3: a loud microphone and no computer sound do not break the hold.
  h.encoder.push_samples(Ring::Mic, mic10);
  h.encoder.push_samples(Ring::Mic, mic10);
  h.at(400);
  auto out = h.step();
  EXPECT_EQ(h.labels(out),
            (std::vector{SpeakerLabel::Mic, SpeakerLabel::System, SpeakerLabel::System, SpeakerLabel::System}));
  std::vector<std::int16_t> sum(kChunkSamples);
  // The amplitudes are about 1036 and 33, so this plain sum stays far from the 16-bit limits and
  // needs no clamping.
  for (std::size_t i = 0; i < kChunkSamples; ++i) sum[i] = static_cast<std::int16_t>(mic30[i] + sys60[i]);
  EXPECT_EQ(h.chunk(0), sum);
  EXPECT_EQ(h.chunk(1), sys20);
  EXPECT_EQ(h.chunk(2), std::vector<std::int16_t>(kChunkSamples, 0));
  EXPECT_EQ(h.chunk(3), std::vector<std::int16_t>(kChunkSamples, 0));

  // The hold ended at 400: the microphone decides again. Then both quiet: the label is kept.
  h.encoder.push_samples(Ring::Mic, mic10);
  h.encoder.push_samples(Ring::System, std::vector<std::int16_t>(kChunkSamples, 0));
  // Both sources are at -60 dB, too quiet for a decision, so the second chunk keeps the Mic label
  // of the one before.
  h.encoder.push_samples(Ring::Mic, square(amplitude_at(-60)));
  h.encoder.push_samples(Ring::System, square(amplitude_at(-60)));
  h.at(600);
  out = h.step();
  EXPECT_EQ(h.labels(out), (std::vector{SpeakerLabel::Mic, SpeakerLabel::Mic}));
  EXPECT_EQ(h.chunk(4), mic10);
}

// 30000 against 20000 is about 3.5 dB, inside the 6 dB band, hence Both. The sums of 50000 and
// -50000 are held at the 16-bit limits instead of wrapping round.
TEST(MixEncoder, BothModeSumsSaturateAndCloseLevelsAreLabelledBoth) {
  Harness h(SourceMode::Both);
  h.encoder.begin();
  h.encoder.push_samples(Ring::Mic, square(30000));
  h.encoder.push_samples(Ring::System, square(20000));
  h.at(100);
  auto out = h.step();
  EXPECT_EQ(h.labels(out), std::vector{SpeakerLabel::Both});
  const auto chunk = h.chunk(0);
  EXPECT_EQ(chunk[0], 32767);
  EXPECT_EQ(chunk[1], -32768);
}

// The one voiced chunk ends at 100, so the span closes at 100 + 800 = 900. The end mark comes
// before the audio chunk that starts at the same time.
TEST(MixEncoder, SpeechSpanEndsEightHundredMillisecondsAfterTheLastVoicedChunk) {
  Harness h(SourceMode::Mic, script({true}));
  h.encoder.begin();
  h.at(1100);
  auto out = h.step();
  EXPECT_EQ(words(out.items), (std::vector<std::string>{"S0", "A0", "A100", "A200", "A300", "A400", "A500", "A600",
                                                        "A700", "A800", "E900", "A900", "A1000"}));
  ASSERT_EQ(out.chunks.size(), 11u);
  EXPECT_EQ(out.chunks[0], (ChunkInfo{0, 0, 100, SpeakerLabel::Mic, true, true}));
  EXPECT_EQ(out.chunks[1], (ChunkInfo{100, 100, 200, SpeakerLabel::Mic, false, true}));
  // This chunk ends at 900, where the span closes, so its last flag is already false although the
  // chunk lies within the span.
  EXPECT_EQ(out.chunks[8], (ChunkInfo{800, 800, 900, SpeakerLabel::Mic, false, false}));
  EXPECT_EQ(out.chunks[10], (ChunkInfo{1000, 1000, 1100, SpeakerLabel::Mic, false, false}));
  EXPECT_FALSE(h.encoder.speaking());
}

// The sixth verdict voices the chunk from 500 to 600, before the first hangover runs out at 900.
// The end is counted anew from 600, giving a single span that closes at 1400.
TEST(MixEncoder, AVoicedChunkInsideTheHangoverExtendsTheSpan) {
  Harness h(SourceMode::Mic, script({true, false, false, false, false, true}));
  h.encoder.begin();
  h.at(1500);
  const auto w = words(h.step().items);
  std::vector<std::string> expected{"S0"};
  for (int t = 0; t <= 1300; t += 100) expected.push_back("A" + std::to_string(t));
  expected.push_back("E1400");
  expected.push_back("A1400");
  EXPECT_EQ(w, expected);
}

// The two counters reset differently. silence_ms returns to 0 at any voiced chunk, while
// since_voice_ms needs three in a row: it grows to 200, resets at the third, and the lone voiced
// chunk at the end leaves it growing.
TEST(MixEncoder, SinceVoiceCountsUntilThreeVoicedChunksInARow) {
  Harness h(SourceMode::Mic, script({true, true, true, false, true}));
  h.encoder.begin();
  h.at(500);
  auto out = h.step();
  std::vector<std::uint32_t> since, silence;
  for (const auto& c : out.chunks) {
    since.push_back(c.since_voice_ms);
    silence.push_back(c.silence_ms);
  }
  EXPECT_EQ(since, (std::vector<std::uint32_t>{100, 200, 0, 100, 200}));
  EXPECT_EQ(silence, (std::vector<std::uint32_t>{0, 0, 0, 100, 0}));
}

TEST(MixEncoder, FinishClosesTheOpenSpanAndStopsTheTimeline) {
  Harness h(SourceMode::Mic, script({true}));
  h.encoder.begin();
  h.at(200);
  EXPECT_EQ(words(h.step().items), (std::vector<std::string>{"S0", "A0", "A100"}));
  h.encoder.push_samples(Ring::Mic, square(1000, 1000));
  // Only the chunk from 200 to 300 is complete at 350. The open span is closed at that chunk's
  // end, 300, not at the time of the call or after the usual hangover.
  h.at(350);
  auto last = h.encoder.finish();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(words(last->items), (std::vector<std::string>{"A200", "E300"}));
  EXPECT_FALSE(h.encoder.speaking());
  EXPECT_EQ(h.encoder.queued(Ring::Mic), 0u);

  // After finish, later steps build nothing however much time passes, and the published clock goes
  // back to 0.
  h.at(2000);
  EXPECT_TRUE(h.step().items.empty());
  EXPECT_EQ(h.audio->load(), 0u);
}

TEST(MixEncoder, ASecondBeginKeepsTheTimelineAndClearsTheGate) {
  auto gate = script({true});
  // The encoder takes ownership of the gate, so this plain pointer is valid only while `h` lives.
  // It is kept to read the reset count.
  auto* g = gate.get();
  Harness h(SourceMode::Mic, std::move(gate));
  h.encoder.begin();
  h.at(100);
  EXPECT_EQ(words(h.step().items), (std::vector<std::string>{"S0", "A0"}));
  h.encoder.begin();
  // One reset for each begin. The second also drops the open span without an end mark: the next
  // step yields A100 alone, and its start time shows that the timeline was not restarted.
  EXPECT_EQ(g->resets, 2);
  EXPECT_FALSE(h.encoder.speaking());
  h.at(200);
  EXPECT_EQ(words(h.step().items), std::vector<std::string>{"A100"});
}

// Row one returns a code outside the Opus range, which is reported as -8; row two's -2 passes
// through unchanged.
TEST(MixEncoder, AFailedStepLosesItsWholeOutputButMovesPastEveryDueChunk) {
  struct Row {
    int result;
    std::int32_t code;
  };
  for (const Row r : {Row{-20, -8}, Row{-2, -2}}) {
    Harness h(SourceMode::Mic);
    h.encoder.begin();
    h.at(50);
    h.step();
    h.encoder.push_samples(Ring::Mic, square(1000, 32000));  // 20 chunks' worth
    // Five results cover chunk 0 and the sixth the first frame of chunk 1, so the seventh, the
    // failure, lands on that chunk's second frame.
    h.log->results = {3, 3, 3, 3, 3, 3, r.result};             // chunk 1 fails on its second frame
    h.at(1000);
    auto failed = h.encoder.mix_encode_step();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), (EncodeError{EncodeError::Opus{"opus_encode", r.code}}));
    EXPECT_EQ(h.audio->load(), 50u);  // not updated by the failed step
    // Ten chunks were due: all ten took their samples.
    EXPECT_EQ(h.encoder.queued(Ring::Mic), 32000u - 10 * 1600);
    h.at(1099);
    EXPECT_TRUE(h.step().items.empty());
    // The chunks of the failed step are not tried again; the next one starts at 1000, as if the
    // step had succeeded.
    h.at(1100);
    EXPECT_EQ(words(h.step().items), std::vector<std::string>{"A1000"});
  }
}

// A ring that stays in use keeps its queued chunk, and one that drops out is emptied. No chunk is
// cut here, so the labels come from begin and the switch alone, not from the sound levels.
TEST(MixEncoder, SwitchingModesEmptiesTheRingWhoseUseChanges) {
  struct Row {
    SourceMode to;
    std::size_t mic_left, system_left;
    SpeakerLabel label;
  };
  const Row rows[] = {
      {SourceMode::Mic, 1600, 0, SpeakerLabel::Mic},
      {SourceMode::System, 0, 1600, SpeakerLabel::System},
      {SourceMode::Both, 1600, 1600, SpeakerLabel::Mic},  // begin's label; Both keeps it
  };
  for (const Row& r : rows) {
    Harness h(SourceMode::Both);
    h.encoder.begin();
    h.encoder.push_samples(Ring::Mic, square(1000));
    h.encoder.push_samples(Ring::System, square(1000));
    h.encoder.set_source_mode(r.to);
    EXPECT_EQ(h.encoder.queued(Ring::Mic), r.mic_left);
    EXPECT_EQ(h.encoder.queued(Ring::System), r.system_left);
    EXPECT_EQ(h.encoder.speaker_label(), r.label);
  }
}

// The hold is set in every mode, so loud computer sound just before the answer microphone joins
// keeps the chunks after the switch to the computer's sound alone until it runs out.
TEST(MixEncoder, AHoldSetBeforeTheAnswerMicrophoneJoinsStillHolds) {
  Harness h(SourceMode::System);
  h.encoder.begin();
  const auto sys20 = square(amplitude_at(-20));
  h.encoder.push_samples(Ring::System, sys20);
  h.at(100);
  EXPECT_EQ(h.labels(h.step()), std::vector{SpeakerLabel::System});  // holds until 300

  h.encoder.set_source_mode(SourceMode::Both);
  const auto mic20 = square(amplitude_at(-20));
  // One batch for each of chunks 1 to 3. The hold uses up the first two, leaving the third for
  // chunk 3; with only two batches that chunk would be silent.
  for (int i = 0; i < 3; ++i) h.encoder.push_samples(Ring::Mic, mic20);
  h.at(400);
  EXPECT_EQ(h.labels(h.step()), (std::vector{SpeakerLabel::System, SpeakerLabel::System, SpeakerLabel::Mic}));
  EXPECT_EQ(h.chunk(1), std::vector<std::int16_t>(kChunkSamples, 0));  // the microphone's take is discarded
  EXPECT_EQ(h.chunk(3), mic20);
}

TEST(MixEncoder, TheAnswerMicrophoneJoinsAndLeavesASystemRecording) {
  Harness h(SourceMode::System);
  h.encoder.begin();
  EXPECT_EQ(h.encoder.speaker_label(), SpeakerLabel::System);
  h.encoder.push_samples(Ring::Mic, square(1000));  // left out while the mode is System
  EXPECT_EQ(h.encoder.queued(Ring::Mic), 0u);

  h.encoder.set_source_mode(SourceMode::Both);
  h.encoder.push_samples(Ring::Mic, square(amplitude_at(-20)));
  h.at(100);
  EXPECT_EQ(h.labels(h.step()), std::vector{SpeakerLabel::Mic});

  h.encoder.push_samples(Ring::Mic, square(amplitude_at(-20)));
  h.encoder.push_samples(Ring::System, square(amplitude_at(-60)));
  h.encoder.set_source_mode(SourceMode::System);
  EXPECT_EQ(h.encoder.queued(Ring::Mic), 0u);
  EXPECT_EQ(h.encoder.queued(Ring::System), 1600u);
  // Two chunks are due but the system ring holds only one. The second is cut from an empty ring
  // and is still labelled System, since in this mode the label doesn't depend on the level.
  h.at(300);
  EXPECT_EQ(h.labels(h.step()), (std::vector{SpeakerLabel::System, SpeakerLabel::System}));
  EXPECT_EQ(h.chunk(1), square(amplitude_at(-60)));
}

}  // namespace
}  // namespace vl::encode
