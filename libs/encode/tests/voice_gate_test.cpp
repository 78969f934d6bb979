#include "vl/encode/voice_gate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vl::encode {
namespace {

// A square wave of ±amplitude: its RMS is the amplitude.
std::vector<std::int16_t> square(std::size_t n, std::int16_t amplitude) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i % 2 ? static_cast<std::int16_t>(-amplitude) : amplitude;
  return v;
}

TEST(Level, IsTheRmsInDecibelsOrSilence) {
  struct Row {
    std::vector<std::int16_t> samples;
    double expected;
  };
  std::vector<std::int16_t> one_tick(1600, 0);
  one_tick[0] = 1;  // an RMS of 7.6e-7: at or below 1e-6
  const Row rows[] = {
      {{}, kSilenceDb},
      {std::vector<std::int16_t>(1600, 0), kSilenceDb},
      {one_tick, kSilenceDb},
      {square(1600, 3277), 20 * std::log10(3277 / 32768.0)},
      {std::vector<std::int16_t>(1600, -32768), 0.0},
      {square(1600, 1036), 20 * std::log10(1036 / 32768.0)},
  };
  for (const Row& r : rows) EXPECT_NEAR(level_db(r.samples), r.expected, 1e-9) << r.samples.size();
}

TEST(EnergyGate, JudgesAgainstTheMinimumAndTheFloorBeforeTheChunk) {
  struct Step {
    double level;
    bool voiced;
    double floor_after;
  };
  // The floor starts at -52: voice must clear both -52 and floor + 8.
  const Step steps[] = {
      {-44.0, false, -51.98},    // exactly floor + 8 is not above it; the floor creeps up
      {-43.0, true, -51.96},     // above floor + 8
      {-60.0, false, -55.98},    // a quieter chunk pulls the floor half-way down
      {-47.0, true, -55.96},     // above -52 and above -47.98
      {-52.0, false, -55.94},    // not above the minimum
      {-119.0, false, -87.47},   // a faint signal is still a floor reading
      {-53.0, false, -87.45},    // far above floor + 8, but not above the minimum
  };
  EnergyGate gate;
  for (const Step& s : steps) {
    EXPECT_EQ(gate.judge_level(s.level), s.voiced) << s.level;
    EXPECT_NEAR(gate.floor_db(), s.floor_after, 1e-9) << s.level;
  }
  gate.reset();
  EXPECT_EQ(gate.floor_db(), -52.0);
}

TEST(EnergyGate, JudgesByTheValuesItIsMadeWith) {
  struct Step {
    double level;
    bool voiced;
    double floor_after;
  };
  EnergyGate gate({.margin_db = 3.0, .min_db = -60.0, .floor_max_db = -66.5, .fall = 0.25, .rise_db = 1.0,
                   .floor_db = -70.0});
  EXPECT_EQ(gate.floor_db(), -70.0);
  const Step steps[] = {
      {-66.0, false, -69.0},  // not above the minimum; the floor rises by 1
      {-58.0, true, -68.0},   // above -60 and above -69 + 3
      {-80.0, false, -71.0},  // a quarter of the gap down
      {-10.0, true, -70.0},
      {-10.0, true, -69.0},
      {-10.0, true, -68.0},
      {-10.0, true, -67.0},
      {-10.0, true, -66.5},   // the ceiling
  };
  for (const Step& s : steps) {
    EXPECT_EQ(gate.judge_level(s.level), s.voiced) << s.level;
    EXPECT_NEAR(gate.floor_db(), s.floor_after, 1e-9) << s.level;
  }
  gate.reset();
  EXPECT_EQ(gate.floor_db(), -60.0);  // the minimum, not the starting floor
}

TEST(EnergyGate, FloorRisesSlowlyAndStopsAtItsCeiling) {
  EnergyGate gate;
  for (int i = 0; i < 100; ++i) gate.judge_level(-10.0);
  EXPECT_NEAR(gate.floor_db(), -50.0, 1e-9);
  for (int i = 0; i < 2000; ++i) gate.judge_level(-10.0);
  EXPECT_EQ(gate.floor_db(), -25.0);
  EXPECT_TRUE(gate.judge_level(-10.0));   // -10 > -25 + 8
  EXPECT_FALSE(gate.judge_level(-18.0));  // -18 is not above -17
}

// Digital silence (a re-open gap, an empty ring, a silent loopback) leaves the floor alone, so room
// noise the gate has learned does not start counting as voice after it.
TEST(EnergyGate, DigitalSilenceLeavesTheFloorWhereItIs) {
  EnergyGate gate;
  for (int i = 0; i < 400; ++i) gate.judge_level(-45.0);  // room noise: the floor climbs to -45
  const double learned = gate.floor_db();
  ASSERT_NEAR(learned, -45.0, 0.02);

  EXPECT_FALSE(gate.is_voice(std::vector<std::int16_t>(1600, 0)));
  EXPECT_EQ(gate.floor_db(), learned);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(gate.judge_level(-45.0)) << i;

  // Speech over the same room is still heard.
  EXPECT_TRUE(gate.judge_level(-30.0));
}

}  // namespace
}  // namespace vl::encode
