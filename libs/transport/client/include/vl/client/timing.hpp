#pragma once
// The session client's pure timing rules: reconnect back-off, the send allowance of a batch, and
// the fixed durations of the session task.

#include <chrono>
#include <cstdint>
#include <functional>

namespace vl::client {

using Millis = std::uint64_t;
using Nanos = std::chrono::nanoseconds;

// The delay before the next connection attempt: base × 2^min(attempt, 16), capped at `max`, then
// spread by (800 + jitter) / 1000 with jitter in 0..400.
Nanos backoff_delay(std::uint32_t attempt, Nanos base, Nanos max, std::uint32_t jitter);

// The time a batch of `bytes` payload bytes may take to leave: grace plus one second per 16000
// bytes, with the product saturating. The result is capped at 30 years.
Nanos send_allowance(std::uint64_t bytes, Nanos grace);

// Whole seconds of a duration, the fraction dropped (as the texts of the session show them).
std::uint64_t whole_seconds(Nanos d);

// Constants of the session task that are not settings. Tests shorten them; the product keeps the
// defaults.
struct SessionTunables {
  Nanos stop_after = std::chrono::seconds(15);  // from the first end of audio to giving up
  Nanos long_live = std::chrono::seconds(30);   // a connection live this long resets the back-off
  std::uint64_t restart_cut_ms = 30000;         // audio kept after the second restart strike
  std::uint32_t restart_strikes = 2;
  std::size_t unconfirmed_cap = 64;
  // Draws the back-off jitter, 0..400; empty means a uniform random draw.
  std::function<std::uint32_t()> jitter;
};

}  // namespace vl::client
