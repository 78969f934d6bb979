/*
 * Computes retry delays with exponential growth and jitter, send time budgets that grow with size,
 * and whole-second counts, all without shared state.
 */
#include "vl/client/timing.hpp"

#include <algorithm>
#include <limits>

#include "saturate.hpp"

namespace vl::client {

Nanos backoff_delay(std::uint32_t attempt, Nanos base, Nanos max, std::uint32_t jitter) {
  const unsigned n = std::min<std::uint32_t>(attempt, 16);
  const auto b = static_cast<std::uint64_t>(std::max<Nanos::rep>(base.count(), 0));
  const std::uint64_t scaled = sat_mul(b, std::uint64_t{1} << n);
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<Nanos::rep>::max());
  Nanos d{static_cast<Nanos::rep>(std::min(scaled, limit))};
  d = std::min(d, max);
  // Jitter follows the cap and scales by 0.8 to 1.2, so a delay capped at 10 s can become 12 s.
  const double seconds = std::chrono::duration<double>(d).count() * (800.0 + std::min<std::uint32_t>(jitter, 400)) / 1000.0;
  return std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(seconds));
}

Nanos send_allowance(std::uint64_t bytes, Nanos grace) {
  constexpr auto cap = std::chrono::duration_cast<Nanos>(std::chrono::hours(24 * 365 * 30));
  const std::uint64_t extra_ms = sat_mul(bytes, 1000) / 16000;
  // Checked before the sum, since converting a huge `extra_ms` to nanoseconds could overflow;
  // 32000 bytes give just 2000 ms.
  if (extra_ms >= static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(cap).count())) {
    return cap;
  }
  const Nanos total = grace + std::chrono::milliseconds(extra_ms);
  return std::min(total, cap);
}

// Rounds down; a negative duration gives 0 instead of wrapping to a huge count.
std::uint64_t whole_seconds(Nanos d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace vl::client
