/*
 * Checks the client's pure calculations with fixed inputs: retry delays, the time a send may take,
 * the session URL and the audio pre-skip, plus how TLS settings are built from root certificates.
 * Most tests walk a table of rows and print the row's input on failure. No clock runs, so
 * durations are compared as plain values.
 */
#include <gtest/gtest.h>

#include <limits>

#include "vl/client/config.hpp"
#include "vl/client/testing.hpp"
#include "vl/client/timing.hpp"

namespace vl::client {
namespace {

using std::chrono::milliseconds;

// The cap applies before the spread, so a delay can exceed it: attempt 4 gives 250 ms * 16 = 4 s,
// and jitter 400 makes that 4.8 s. Jitter runs from 0 (times 0.8) through 200 (unchanged) to 400
// (times 1.2).
TEST(Backoff, DoublesFromTheBaseUpToTheCapThenSpreads) {
  struct Row {
    std::uint32_t attempt, jitter;
    Nanos expected;
  } rows[] = {
      {0, 0, milliseconds(200)},   {0, 200, milliseconds(250)},  {0, 400, milliseconds(300)},
      {1, 200, milliseconds(500)}, {2, 200, milliseconds(1000)}, {3, 200, milliseconds(2000)},
      {4, 0, milliseconds(3200)},  {4, 400, milliseconds(4800)}, {20, 400, milliseconds(4800)},
      {std::numeric_limits<std::uint32_t>::max(), 200, milliseconds(4000)},
  };
  for (const auto& r : rows) {
    const Nanos d = backoff_delay(r.attempt, milliseconds(250), std::chrono::seconds(4), r.jitter);
    EXPECT_NEAR(std::chrono::duration<double>(d).count(), std::chrono::duration<double>(r.expected).count(), 1e-6)
        << r.attempt << "/" << r.jitter;
  }
  // A huge base saturates before the cap instead of wrapping.
  const Nanos huge{std::numeric_limits<Nanos::rep>::max() / 2};
  // Doubling this base even twice would overflow the nanosecond count.
  EXPECT_EQ(backoff_delay(16, huge, std::chrono::hours(1), 200), std::chrono::hours(1));
}

// The byte part counts whole milliseconds, 16 bytes each, so 15 bytes add nothing; 100000 bytes
// add 6.25 s.
TEST(SendAllowance, GraceplusOneSecondPer16000Bytes) {
  const Nanos grace = std::chrono::seconds(5);
  struct Row {
    std::uint64_t bytes;
    Nanos expected;
    std::uint64_t seconds;
  } rows[] = {
      {0, std::chrono::seconds(5), 5},       {8, std::chrono::seconds(5), 5},
      {15, std::chrono::seconds(5), 5},      {80000, std::chrono::seconds(10), 10},
      {100000, milliseconds(11250), 11},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(send_allowance(r.bytes, grace), r.expected) << r.bytes;
    // Whole seconds round down: 11.25 s reads as 11.
    EXPECT_EQ(whole_seconds(send_allowance(r.bytes, grace)), r.seconds) << r.bytes;
  }
  const Nanos capped = send_allowance(std::numeric_limits<std::uint64_t>::max(), grace);
  // The ceiling covers the total, grace included.
  EXPECT_EQ(capped, std::chrono::duration_cast<Nanos>(std::chrono::hours(24 * 365 * 30)));
}

TEST(Config, SessionUrlAppendsTheIdAsItStands) {
  struct Row {
    const char *base, *id, *expected;
  } rows[] = {
      {"wss://host/live", "abc", "wss://host/live?session=abc"},
      {"wss://host/live?x=1", "abc", "wss://host/live?x=1&session=abc"},
      {"wss://host/live?", "abc", "wss://host/live?&session=abc"},
      {"wss://host/live", "", "wss://host/live?session="},
  };
  // A base already holding "?" gets "&", even when nothing follows the "?".
  for (const auto& r : rows) EXPECT_EQ(session_url(r.base, r.id), r.expected);
}

TEST(Config, PreSkipIsThreeTimesTheLookaheadCapped) {
  EXPECT_EQ(pre_skip_for_lookahead(104), 312);
  EXPECT_EQ(pre_skip_for_lookahead(21845), 65535);
  // 21846 * 3 = 65538 no longer fits 16 bits and would wrap to 2.
  EXPECT_EQ(pre_skip_for_lookahead(21846), 65535);
}

TEST(Tls, BuiltInTableBuildsAndOtherRootsAreRefusedAsText) {
  ASSERT_TRUE(session_tls_config().has_value());
  EXPECT_GT(testing::builtin_root_count(), 0u);
  const std::string_view junk[] = {"not a certificate"};
  const auto bad = testing::make_tls_config(junk);
  // Must stop here on success, since only a failed result holds an error to read.
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("unexpected error: ")) << bad.error();
}

}  // namespace
}  // namespace vl::client
