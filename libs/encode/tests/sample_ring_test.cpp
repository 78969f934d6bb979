/*
 * Checks the bounded sample queue by pushing numbered samples and draining them, so that the
 * values themselves show which samples were kept and in what order. When the limit is passed the
 * oldest samples go and the newest stay.
 */
#include "vl/encode/sample_ring.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace vl::encode {
namespace {

std::vector<std::int16_t> iota(std::size_t n, int from = 0) {
  std::vector<std::int16_t> v(n);
  // The numbers restart at 30000 to stay within 16 bits.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>((from + static_cast<int>(i)) % 30000);
  return v;
}

std::vector<std::int16_t> drain(SampleRing& ring, std::size_t n) {
  // take() fills the front and returns its count, which trims the rest; the filler -1 never occurs
  // in iota's values here.
  std::vector<std::int16_t> out(n, -1);
  out.resize(ring.take(out));
  return out;
}

TEST(SampleRing, KeepsTheNewestSamplesUpToItsLimit) {
  SampleRing ring;
  ring.push(iota(40000));
  EXPECT_EQ(ring.size(), 32000u);
  EXPECT_EQ(drain(ring, 40000), iota(32000, 8000));
}

TEST(SampleRing, DropsTheOldestWhenBatchesOverflowAcrossTheWrap) {
  SampleRing ring(10);
  ring.push(iota(7));
  EXPECT_EQ(drain(ring, 4), iota(4));
  ring.push(iota(9, 100));  // 3 + 9 queued: the two oldest go
  EXPECT_EQ(ring.size(), 10u);
  // After the first drain 4, 5 and 6 are left; 4 and 5 are dropped to make room.
  std::vector<std::int16_t> expected{6};
  const auto rest = iota(9, 100);
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(drain(ring, 20), expected);
  EXPECT_TRUE(ring.empty());
}

TEST(SampleRing, TakesAChunkAndKeepsTheRest) {
  SampleRing ring;
  ring.push(iota(2500));
  EXPECT_EQ(drain(ring, 1600), iota(1600));
  EXPECT_EQ(drain(ring, 1600), iota(900, 1600));
  ring.push({});
  EXPECT_TRUE(ring.empty());
}

}  // namespace
}  // namespace vl::encode
