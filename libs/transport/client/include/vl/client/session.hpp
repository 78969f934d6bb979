#pragma once
// The session client: the values on its two queues, its construction and its task.
//
// The recorder builds one client per recording with new_session_client, keeps the SessionHandle
// and starts session_task on its asynchronous runtime. Commands go in through the handle's
// command_sender (any thread, never blocks); events come out of event_receiver, in order, ending
// once the task has finished.

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "vl/client/config.hpp"
#include "vl/client/inputs.hpp"
#include "vl/client/tls.hpp"
#include "vl/protocol/client.hpp"
#include "vl/protocol/messages.hpp"
#include "vl/support/channel.hpp"

namespace vl::client {

using protocol::ClientMessage;
using protocol::ServerMessage;

// ---- Commands ----
struct Send {
  ClientMessage message;
};
struct Encoded {
  EncodedItem item;
};
struct EndOfAudio {};
using SessionCommand = std::variant<Send, Encoded, EndOfAudio>;

// ---- Events ----
enum class ConnectionStatus : std::uint8_t { Connecting = 0, Live = 1, Reconnecting = 2, Finished = 3 };

struct Reconnect {
  std::uint64_t replayed_ms = 0;
  std::uint64_t lost_ms = 0;
  bool operator==(const Reconnect&) const = default;
};
struct AudioSecondsSent {
  double seconds = 0;
  bool operator==(const AudioSecondsSent&) const = default;
};
// closed: 0 taken over (4001), 1 refused (1008 during the handshake), 2 any other drop.
struct SocketDrop {
  std::string reason;  // may quote the service's close reason: show it as plain text
  std::uint8_t closed = 2;
  bool operator==(const SocketDrop&) const = default;
};
using Telemetry = std::variant<Reconnect, AudioSecondsSent, SocketDrop>;

struct Message {
  ServerMessage message;
};
struct Status {
  ConnectionStatus status;
};
struct TelemetryEvent {
  Telemetry telemetry;
};
// A frame that could not be used: a text frame that failed reading or validation (its text and
// the error), or a binary frame while live ("<N binary bytes>", "unexpected binary frame").
struct Invalid {
  std::string text;
  std::string error;
};
using SessionEvent = std::variant<Message, Status, TelemetryEvent, Invalid>;

// Queues the command; false (and the command dropped) once the task has released its receiver.
inline bool send_session_command(const Sender<SessionCommand>& sender, SessionCommand command) {
  return sender.send(std::move(command));
}

struct SessionHandle {
  Sender<SessionCommand> command_sender;
  Receiver<SessionEvent> event_receiver;
};

class SessionState;  // the task's own state, moved into session_task

class SessionClient {
 public:
  explicit SessionClient(std::unique_ptr<SessionState> state);
  SessionClient(SessionClient&&) noexcept;
  SessionClient& operator=(SessionClient&&) noexcept;
  ~SessionClient();

 private:
  friend void session_task(SessionClient client, boost::asio::any_io_executor executor);
  std::unique_ptr<SessionState> state_;
};

struct NewSession {
  SessionClient client;
  SessionHandle handle;
};

// Builds the queues and the TLS configuration; opens no connection. Fails only when the TLS
// configuration cannot be built, with "unexpected error: {}".
std::expected<NewSession, std::string> new_session_client(TransportConfig config);

// Starts the session task on `executor` (it runs on a strand of it, never on two threads at once)
// and returns at once. The task connects, says hello, runs the session until the service ends it,
// refuses it, or the end of audio has been handled, then sends AudioSecondsSent and Finished and
// releases both queue ends. Keep the executor's context running until event_receiver ends.
void session_task(SessionClient client, boost::asio::any_io_executor executor);

}  // namespace vl::client
