#include "vl/recorder/speech_span.hpp"

#include <gtest/gtest.h>

namespace vl::recorder {
namespace {

// Runs chunks 100 ms apart from `first`; `own` marks the student's voiced chunks ("x") and the
// others ("."). Returns the spans closed on the way and the one still open at the end.
std::pair<std::vector<SelfSpeechSpan>, std::optional<SelfSpeechSpan>> track(std::uint64_t first,
                                                                             std::string_view own) {
  SpeechSpanTracker tracker;
  tracker.arm();
  std::vector<SelfSpeechSpan> closed;
  for (std::size_t i = 0; i < own.size(); ++i) tracker.observe(first + 100 * i, own[i] == 'x', closed);
  return {closed, tracker.disarm()};
}

TEST(SpeechSpanTracker, BridgesGapsOfUpTo300Milliseconds) {
  struct Row {
    std::string_view chunks;  // from 1000
    std::vector<SelfSpeechSpan> closed;
    std::optional<SelfSpeechSpan> open;
  };
  const Row rows[] = {
      {"xxx...x", {}, SelfSpeechSpan{1000, 1700}},
      {"xx....", {{1000, 1200}}, std::nullopt},
      {"xx...", {}, SelfSpeechSpan{1000, 1200}},
      {"xx....x", {{1000, 1200}}, SelfSpeechSpan{1600, 1700}},
      {"...x", {}, SelfSpeechSpan{1300, 1400}},
      {"......", {}, std::nullopt},
      {"x....x....", {{1000, 1100}, {1500, 1600}}, std::nullopt},
  };
  for (const auto& row : rows) {
    auto [closed, open] = track(1000, row.chunks);
    EXPECT_EQ(closed, row.closed) << row.chunks;
    EXPECT_EQ(open, row.open) << row.chunks;
  }
}

TEST(SpeechSpanTracker, NothingIsTrackedWhileOff) {
  SpeechSpanTracker tracker;
  std::vector<SelfSpeechSpan> closed;
  tracker.observe(0, true, closed);
  EXPECT_EQ(tracker.state(), SpeechSpanTracker::State::Off);
  EXPECT_EQ(tracker.disarm(), std::nullopt);
  EXPECT_TRUE(closed.empty());
}

}  // namespace
}  // namespace vl::recorder
