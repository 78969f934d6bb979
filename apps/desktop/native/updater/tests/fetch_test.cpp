// The https fetcher against files served on loopback: what it reads, and each way a fetch is refused.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "vl/client/testing.hpp"
#include "vl/testing/https_files.hpp"
#include "vl/testing/test_ca.hpp"
#include "vl/updater/fetch.hpp"
#include "vl/updater/manifest.hpp"

namespace vl::updater {
namespace {

using namespace std::chrono_literals;

// An https file server, a manual clock and a fetcher that trusts just the test's own root. Members
// are built in the order declared, so ca must stay above files, whose certificate it issues, and
// clock above fetcher, so that it is destroyed after it.
struct Served {
  testing::TestCa ca;
  testing::HttpsFiles files{ca.issue({"update.test"}, {"127.0.0.1"})};
  ManualClock clock;
  std::unique_ptr<Fetcher> fetcher;
  // Atomic because the stall test reads it while the fetch runs on another thread.
  std::atomic<std::size_t> received{0};

  Served() {
    const std::string_view root = ca.root_pem();
    auto tls = client::testing::make_tls_config(std::span(&root, 1));
    EXPECT_TRUE(tls) << tls.error();
    fetcher = https_fetcher(*tls, clock);
  }
  // The limits are the largest body in bytes, the longest time without progress and the longest
  // time for the whole fetch.
  std::expected<std::string, std::string> get(const std::string& url, FetchLimits limits = {1 << 20, 30s, 60s}) {
    std::string body;
    auto done = fetcher->get(url, limits, [&](std::span<const std::uint8_t> piece) {
      body.append(piece.begin(), piece.end());
      received += piece.size();
    });
    if (!done) return std::unexpected(done.error());
    return body;
  }
};

TEST(Fetch, ReadsTheWholeBodyAndRefusesEachFailureWithItsText) {
  Served s;
  const std::string big(300000, 'b');
  s.files.serve("/big", {big});
  s.files.serve("/teapot", {"no", 418});
  EXPECT_EQ(s.get(s.files.url("/big")), big);

  struct Row {
    std::string what, url;
    FetchLimits limits;
    std::string refusal;  // the start of it
  };
  const std::vector<Row> rows = {
      {"another status", s.files.url("/teapot"), {1 << 20, 30s, 60s}, std::string(kServerAnswered) + "418"},
      {"nothing there", s.files.url("/none"), {1 << 20, 30s, 60s}, std::string(kServerAnswered) + "404"},
      {"over the limit", s.files.url("/big"), {1000, 30s, 60s}, std::string(kTooLarge) + "1000 bytes"},
      {"not https", "http://127.0.0.1/big", {1 << 20, 30s, 60s}, std::string(kNotHttps) + "http://127.0.0.1/big"},
      {"a name the certificate does not carry", "https://localhost:" + s.files.url("").substr(s.files.url("").rfind(':') + 1) + "/big",
       {1 << 20, 30s, 60s}, std::string(kUnreachable) + "TLS"},
  };
  for (const auto& row : rows) {
    auto got = s.get(row.url, row.limits);
    ASSERT_FALSE(got) << row.what;
    // Only the start is compared, since a TLS refusal goes on with details that the rows leave
    // out.
    EXPECT_TRUE(got.error().starts_with(row.refusal)) << row.what << ": " << got.error();
  }
}

TEST(Fetch, OnlyTheConfiguredRootsAreTrusted) {
  Served s;
  s.files.serve("/x", {"x"});
  // This configuration is made without the test's root, so the server that the other tests reach
  // must be refused here.
  auto builtin = client::session_tls_config();
  ASSERT_TRUE(builtin);
  auto got = https_fetcher(*builtin, s.clock)->get(s.files.url("/x"), {100, 30s, 60s}, [](auto) {});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with(std::string(kUnreachable) + "TLS")) << got.error();
}

// A fetch that stopped getting bytes ends when its stall time or its whole time has passed on the clock.
TEST(Fetch, StalledAndSlowFetchesEndOnTheClock) {
  struct Row {
    FetchLimits limits;
    std::chrono::seconds before, after;
    std::string_view refusal;
  };
  // The first row crosses the stall limit: 29 s is under 30 s, and 29 + 2 = 31 s is over it, far
  // from the whole limit of 600 s. The second crosses the whole limit of 10 s at 9 + 2 = 11 s,
  // while the stall limit is still 19 s away.
  for (const Row& row : {Row{{1 << 20, 30s, 600s}, 29s, 2s, kStalled}, Row{{1 << 20, 30s, 10s}, 9s, 2s, kTooSlow}}) {
    Served s;
    // The server sends 100 of the 5000 bytes and then goes quiet.
    s.files.serve("/slow", {std::string(5000, 's'), 200, std::nullopt, 100});
    auto pending = std::async(std::launch::async, [&] { return s.get(s.files.url("/slow"), row.limits); });
    // The fetch has taken the bytes sent before the stall (its last progress) and waits on the clock.
    for (int i = 0; i < 2000 && (s.received < 100 || s.clock.waiters() == 0); ++i) std::this_thread::sleep_for(5ms);
    // The wait above gives up after about 10 s of real time (2000 rounds of 5 ms), so this catches
    // a fetch that never got its first bytes.
    ASSERT_EQ(s.received, 100u);
    s.clock.advance(row.before);
    // Real time, giving the fetch thread a chance to end too early if it were going to.
    EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout) << row.refusal;
    s.clock.advance(row.after);
    auto got = pending.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), row.refusal);
  }
}

}  // namespace
}  // namespace vl::updater
