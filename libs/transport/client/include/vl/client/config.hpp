#pragma once
// What a session client is built from. The recorder fills it once per recording; it is moved into
// the client and never changed afterwards.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vl/client/timing.hpp"

namespace vl::client {

// Milliseconds elapsed on the recording's audio timeline; written by the encoder, read by the
// session task when it builds a "resume".
using AudioClock = std::shared_ptr<std::atomic<std::uint64_t>>;  // the encoder's own type

struct TransportConfig {
  std::string url;  // ws:// only for loopback hosts; anything else needs wss://
  std::string lecture_id;
  std::string token;  // a secret: sent in "hello" only, never in an event or error text
  std::vector<std::pair<std::string, std::string>> headers;  // extra upgrade headers (empty)
  std::string codec_version;
  std::uint32_t sample_rate = 16000;
  std::uint16_t pre_skip = 0;
  Nanos backoff_base = std::chrono::milliseconds(250);
  Nanos backoff_max = std::chrono::seconds(4);
  Nanos connect_timeout = std::chrono::seconds(10);
  Nanos answer_timeout = std::chrono::seconds(20);
  Nanos ping_after = std::chrono::seconds(5);
  Nanos silence_timeout = std::chrono::seconds(15);
  Nanos send_grace = std::chrono::seconds(5);
  AudioClock audio_clock = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t retention_ms = 120000;
};

// The session address: `session_url`, then "&" when it holds a "?" anywhere, else "?", then
// "session=" and the id, both copied as they stand.
std::string session_url(std::string_view session_url, std::string_view session_id);

// The Ogg pre-skip for an encoder lookahead counted in 16 kHz samples: three times that count in
// 48 kHz samples, 65535 when it does not fit.
std::uint16_t pre_skip_for_lookahead(std::uint32_t lookahead);

}  // namespace vl::client
