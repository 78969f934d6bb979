#pragma once
// One WebSocket connection to the session service, plain or inside TLS, behind one interface so
// the session task does not care which. A reader runs for the life of the connection and queues
// everything it receives (frames, pongs, the close, the end) for the task, which looks at the
// queue whenever it is woken. Everything here runs on the task's strand.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/error.hpp>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core.hpp"
#include "vl/client/config.hpp"
#include "vl/client/session_address.hpp"
#include "vl/client/tls.hpp"

namespace vl::client {

// The session task's strand, behind the type-erased executor.
using Strand = boost::asio::any_io_executor;

class Connection {
 public:
  virtual ~Connection() = default;

  std::deque<Inbound> inbox;
  // Run after every item queued (on the strand). Cleared by drop().
  std::function<void()> on_item;

  virtual void start_reading() = 0;
  // Arms the deadline of the writes that follow; none disarms it. When it passes the socket is
  // closed and a write still running fails with beast::error::timeout.
  virtual void set_deadline(std::optional<Instant> deadline) = 0;
  // Whether the deadline armed last has passed, and so closed the socket, even when every write
  // under it finished just before.
  virtual bool deadline_passed() const = 0;
  virtual boost::asio::awaitable<boost::beast::error_code> write(const Frame& frame) = 0;
  // Sends a close frame without payload and waits for the service's close, at most `bound`.
  virtual boost::asio::awaitable<void> close(Nanos bound) = 0;
  // Closes the socket at once, without a close handshake.
  virtual void drop() = 0;
};

// Where and how one attempt connects: the session address and the validated extra headers.
struct UpgradeTarget : SessionAddress {
  std::vector<std::pair<std::string, std::string>> extra;
};
std::expected<UpgradeTarget, std::string> read_upgrade_target(const TransportConfig& config, bool with_headers);

// The WebSocket layer's error text, as SocketDrop and send errors carry it.
std::string error_text(const boost::beast::error_code& ec);

// The words of a socket or resolver error, alike on every system where they are the system's own.
std::string socket_words(const boost::beast::error_code& ec);

// One connection attempt: URL checks, resolving, TCP, TLS and the upgrade, all before `deadline`.
// The error text says why it failed (a failed attempt is reported nowhere; tests read it).
boost::asio::awaitable<std::expected<std::shared_ptr<Connection>, std::string>> connect(
    const TransportConfig& config, const SharedTls& tls, bool with_headers, Instant deadline, Strand strand);

// Sends the frames in order within their allowance from `now`: none on success, else "send: {}"
// or "send: not taken in {} s".
boost::asio::awaitable<std::optional<std::string>> send_batch(Connection& connection, std::vector<Frame> frames,
                                                              Nanos send_grace, Instant now);

}  // namespace vl::client
