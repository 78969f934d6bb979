#pragma once
// The session events forwarder: the one reader of a recording's session events. Server messages
// go to the pages (and on a video call feed the answer window), connection changes keep the health
// and become statuses (the session's end ends the recording), telemetry goes to the pages, and a
// server text that broke the protocol's rules becomes a notice and a "session://rejected".
//
// Threading: one forwarder per recording, driven by one task at a time. It takes the health lock
// for the connection status and the closed reason only, never with the capture lock.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vl/protocol/messages.hpp"
#include "vl/recorder/answer_window.hpp"
#include "vl/recorder/status.hpp"
#include "vl/support/channel.hpp"

namespace vl::recorder {

struct ForwarderContext {
  EmitFn emit;
  StatusContext status;
  std::optional<Sender<AnswerWindowMessage>> answer_window;  // a video call's, while it runs
  std::move_only_function<void()> end_recording;             // run once, at the session's end
};

// What a server message tells the answer window, if anything.
std::optional<AnswerWindowMessage> answer_window_feed(const protocol::ServerMessage& message);

// The type a refused server text claims ("type" of a JSON object, nothing after it), when it is
// one of the server message types; "unknown" otherwise.
std::string rejected_type_name(std::string_view text);

inline constexpr std::uint32_t kRejectedPerType = 20;

class Forwarder {
 public:
  explicit Forwarder(ForwarderContext context);

  void on_message(const protocol::ServerMessage& message);
  void on_status(std::uint8_t connection);
  void on_reconnect(std::uint64_t replayed_ms, std::uint64_t lost_ms);
  void on_audio_seconds(double seconds);
  void on_socket_drop(std::string_view reason, std::uint8_t closed);
  void on_invalid(std::string_view text, std::string_view reason);

 private:
  ForwarderContext context_;
  std::map<std::string, std::uint32_t> rejected_counts_;
};

}  // namespace vl::recorder
