#include "vl/capture/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "response.hpp"
#include "tone.hpp"

namespace vl::capture {
namespace {

using testing::fit_tone;
using testing::tone;

// Runs `input` through `converter` in 1024-frame calls; returns every output frame, and the
// output count of each call in `counts`.
std::vector<float> run(SampleRateConverter& converter, const std::vector<float>& input,
                       std::vector<std::size_t>* counts = nullptr) {
  std::vector<float> out;
  for (std::size_t at = 0; at + SampleRateConverter::kInputFrames <= input.size();
       at += SampleRateConverter::kInputFrames) {
    auto got = converter.process(std::span<const float, 1024>(input.data() + at, 1024));
    out.insert(out.end(), got.begin(), got.end());
    if (counts) counts->push_back(got.size());
  }
  return out;
}

TEST(FftBlocks, BlockSizesAndDelaysPerRate) {
  struct Row {
    std::uint32_t rate;
    FftBlocks blocks;
  };
  const Row rows[] = {
      {48000, {258, 86, 43}},  {44100, {441, 160, 80}}, {96000, {258, 43, 21}}, {8000, {256, 512, 256}},
      {11025, {441, 640, 320}}, {22050, {441, 320, 160}}, {32000, {256, 128, 64}}, {88200, {441, 80, 40}},
      {192000, {264, 22, 11}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(fft_blocks(row.rate), row.blocks) << row.rate;
    EXPECT_TRUE(uses_fft_converter(row.rate)) << row.rate;
    auto converter = make_converter(row.rate);
    ASSERT_TRUE(converter.has_value()) << row.rate;
    EXPECT_EQ((*converter)->output_delay(), row.blocks.delay) << row.rate;
  }
}

TEST(FftBlocks, OddRatesGoToTheBoundedCostConverter) {
  // 44056 Hz would need blocks of 5507 frames; 16312 Hz blocks of 2039, a prime. 34992 Hz blocks
  // of 2187 = 3^7 factor well, so only the bound on the block's length turns them away.
  EXPECT_EQ(fft_blocks(34992).in, 2187u);
  for (std::uint32_t rate : {44056u, 16312u, 47999u, 34992u}) {
    EXPECT_FALSE(uses_fft_converter(rate)) << rate;
    auto converter = make_converter(rate);
    ASSERT_TRUE(converter.has_value()) << rate;
    EXPECT_EQ((*converter)->output_delay(), 0u) << rate;
    auto out = run(**converter, tone(1000, rate, 1024 * 40));
    const double expected = 1024.0 * 40 * kOutputRate / rate;
    EXPECT_NEAR(static_cast<double>(out.size()), expected, 2000) << rate;
  }
}

TEST(FftBlocks, TheBoundedCostConverterKeepsTheTimeline) {
  // It reports no delay, so nothing is dropped: an impulse must come out where its time falls.
  for (std::uint32_t rate : {44056u, 16312u, 47999u}) {
    const std::size_t at = 20000;
    std::vector<float> input(1024 * 40, 0.0f);
    input[at] = 1.0f;
    auto out = run(**make_converter(rate), input);
    auto peak = std::max_element(out.begin(), out.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
    const double expected = static_cast<double>(at) * kOutputRate / rate;
    EXPECT_NEAR(static_cast<double>(peak - out.begin()), expected, 1.0) << rate;
  }
}

TEST(FftConverter, OutputCountsPerCall) {
  struct Row {
    std::uint32_t rate;
    std::vector<std::size_t> counts;
  };
  const Row rows[] = {
      {48000, {258, 344, 344, 344, 344}},
      {44100, {320, 320, 320, 480, 320}},
      {96000, {129, 172, 172, 172, 172}},
  };
  for (const auto& row : rows) {
    auto converter = make_fft_converter(row.rate);
    ASSERT_TRUE(converter.has_value());
    std::vector<std::size_t> counts;
    run(**converter, std::vector<float>(1024 * row.counts.size(), 0.0f), &counts);
    EXPECT_EQ(counts, row.counts) << row.rate;
  }
}

TEST(FftConverter, ImpulseComesOutAfterExactlyTheDelay) {
  // At 48 kHz an impulse at input frame 3k lands on output frame k once the delay is dropped.
  for (std::size_t k : {100u, 101u, 500u}) {
    std::vector<float> input(1024 * 4, 0.0f);
    input[3 * k] = 1.0f;
    auto converter = make_fft_converter(48000);
    auto out = run(**converter, input);
    const std::size_t delay = (*converter)->output_delay();
    auto peak = std::max_element(out.begin(), out.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
    EXPECT_EQ(static_cast<std::size_t>(peak - out.begin()), k + delay);
  }
}

TEST(FftConverter, ToneQualityAt48k) {
  auto converter = make_fft_converter(48000);
  const std::size_t frames = 48000 * 2;
  auto out = run(**converter, tone(1000, 48000, frames));
  // Leave the first and last block out: the filter is still filling there.
  std::span<const float> steady(out.data() + 400, out.size() - 800);
  const auto fit = fit_tone(steady, 1000, kOutputRate);
  EXPECT_GE(fit.snr_db, 90.0);
  EXPECT_NEAR(20 * std::log10(fit.amplitude / 0.5), 0.0, 0.1);

  auto alias = run(**make_fft_converter(48000), tone(9000, 48000, frames));
  std::span<const float> alias_steady(alias.data() + 400, alias.size() - 800);
  double power = 0;
  for (float v : alias_steady) power += double(v) * v;
  const double rms = std::sqrt(power / alias_steady.size());
  EXPECT_LE(20 * std::log10(rms / (0.5 / std::sqrt(2.0))), -60.0);
}

TEST(FftConverter, PassbandIsFlatAtEveryCommonRate) {
  for (std::uint32_t rate : {8000u, 11025u, 22050u, 32000u, 44100u, 48000u, 88200u, 96000u, 192000u}) {
    auto converter = make_converter(rate);
    ASSERT_TRUE(converter.has_value());
    auto out = run(**converter, tone(1000, rate, rate));
    const std::size_t margin = 2 * fft_blocks(rate).out + 16;
    ASSERT_GT(out.size(), 3 * margin);
    std::span<const float> steady(out.data() + margin, out.size() - 2 * margin);
    const auto fit = fit_tone(steady, 1000, kOutputRate);
    EXPECT_NEAR(20 * std::log10(fit.amplitude / 0.5), 0.0, 0.1) << rate;
    EXPECT_GE(fit.snr_db, 70.0) << rate;
  }
}

TEST(FftConverter, FlatTo7kHzWithEveryAliasUnder85dBAt48kAnd44k) {
  for (std::uint32_t rate : {48000u, 44100u}) {
    const testing::Resample resample = [rate](const std::vector<float>& input) {
      return run(**make_fft_converter(rate), input);
    };
    // A step that shares no factor with the rates, so the sweep meets the stopband's ripples at
    // many phases.
    const auto response = testing::measure_response(resample, {.rate = double(rate), .alias_step_hz = 37});
    EXPECT_LE(response.passband_deviation_db, 0.1) << rate;
    EXPECT_LE(response.worst_alias_db, -85.0) << rate << ", from a tone at " << response.worst_alias_hz << " Hz";
    EXPECT_GT(response.edge_3db_hz, 7000.0) << rate;
  }
}

}  // namespace
}  // namespace vl::capture
