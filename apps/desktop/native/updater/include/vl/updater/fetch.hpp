#pragma once
// Fetching the update's files over https: the manifest and the artifact, each bounded in size and
// in time (no byte for `stall`, or longer than `total` in all), measured on an injectable clock.
// Verification uses the session client's TLS rules and root table; the server's name is checked.
//
// Threading: get() blocks its caller until the file is read or refused; one Fetcher may serve
// several threads, each call on its own connection.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "vl/client/tls.hpp"
#include "vl/support/clock.hpp"

namespace vl::updater {

inline constexpr std::string_view kUnreachable = "the update server cannot be reached: ";
inline constexpr std::string_view kServerAnswered = "the update server answered ";
inline constexpr std::string_view kTooLarge = "the update's download is larger than its limit of ";
inline constexpr std::string_view kStalled = "the update's download stalled";
inline constexpr std::string_view kTooSlow = "the update's download took too long";

struct FetchLimits {
  std::uint64_t max_bytes = 0;
  Duration stall{};
  Duration total{};
};

// Receives the body as it arrives, in order.
using PieceSink = std::function<void(std::span<const std::uint8_t>)>;

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // Reads the body of a 200 answer to a GET of `url` into `sink`; the refusal's text otherwise.
  virtual std::expected<void, std::string> get(std::string_view url, const FetchLimits& limits,
                                               const PieceSink& sink) = 0;
};

std::unique_ptr<Fetcher> https_fetcher(client::SharedTls tls, const Clock& clock);

}  // namespace vl::updater
