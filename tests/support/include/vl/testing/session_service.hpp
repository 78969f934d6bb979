#pragma once
// A session service on loopback for the session client's tests: plain WebSocket or inside TLS,
// on port 0, one script per accepted connection. The service runs its own thread; every
// connection has a reader that records all it receives (Beast answers pings while it reads), and
// each script runs on a thread of its own, in straight-line blocking steps.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vl::testing {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Received {
  enum class Kind : std::uint8_t { Text, Binary, Ping, Close, End };
  Kind kind = Kind::Text;
  std::string data;  // text, binary bytes, ping payload, close reason
  std::uint16_t close_code = 0;
  Clock::time_point at;
};

class Peer;

struct Script {
  // When set, the service answers the upgrade request (given as it arrived) with the bytes this
  // returns instead of accepting it, then keeps the socket open until the service ends (or closes
  // it when `close_after_raw`).
  std::function<std::string(const std::string& request)> raw_answer;
  bool close_after_raw = false;
  std::function<void(Peer&)> run;
};

struct ServiceOptions {
  bool tls = false;
  std::string cert_pem, key_pem;
  int min_tls = 0, max_tls = 0;  // OpenSSL version constants; 0 keeps the default
  std::string tls12_ciphers;     // empty keeps the default
  bool ipv6 = false;
};

struct TlsHello {
  std::vector<std::uint16_t> suites;
  std::vector<std::uint16_t> groups;
  bool sni = false;
  std::string sni_name;
  bool alpn = false;
};

class Peer {
 public:
  virtual ~Peer() = default;
  // The upgrade request exactly as it arrived.
  virtual std::string request() const = 0;
  // The port the connection comes from, as the service sees it (through a FaultProxy, the port of
  // the proxy's side of that one connection).
  virtual std::uint16_t remote_port() const = 0;
  // The next received item after the last one returned, waiting at most `timeout`.
  virtual std::optional<Received> next(Clock::duration timeout = 2s) = 0;
  // Next text frame, skipping other items; none on timeout or end.
  std::optional<std::string> next_text(Clock::duration timeout = 2s);
  // Waits until `pred` holds over everything received so far.
  virtual bool wait_for(const std::function<bool(const std::vector<Received>&)>& pred,
                        Clock::duration timeout = 2s) = 0;
  virtual std::vector<Received> log() const = 0;
  virtual bool ended() const = 0;
  // The payload of every pong received, in order. Pongs stay out of the log, so a script that
  // pings reads the same items from next() as before.
  virtual std::vector<std::string> pongs() const = 0;

  virtual void send_text(const std::string& text) = 0;
  virtual void send_binary(std::size_t bytes) = 0;
  virtual void send_ping(const std::string& payload) = 0;
  virtual void send_pong(const std::string& payload) = 0;
  virtual void close(std::uint16_t code, const std::string& reason) = 0;
  virtual void close_empty() = 0;
  // TCP reset (SO_LINGER 0), no close frame.
  virtual void reset() = 0;
  // The TCP connection ends without a close frame.
  virtual void end_tcp() = 0;
  // Stops reading at once, the read in flight included: from its return on, no ping is answered
  // and the receive buffers fill. The connection stays open; nothing more can be sent on it.
  virtual void silence() = 0;
  // Wakes a script blocked in next() or wait_for() so that it sees the service stopping.
  virtual void interrupt() = 0;

  // Expects "hello" as the first text and returns it.
  std::optional<std::string> expect_hello(Clock::duration timeout = 2s);
  void send_state(const std::string& role, const std::string& session_id, std::uint64_t offset);
};

class SessionService {
 public:
  explicit SessionService(ServiceOptions options = {});
  ~SessionService();
  SessionService(const SessionService&) = delete;
  SessionService& operator=(const SessionService&) = delete;

  std::uint16_t port() const { return port_; }
  // ws://127.0.0.1:port/live?session=s1 (or wss, or [::1]).
  std::string url(const std::string& path = "/live?session=s1") const;

  // Scripts for the next accepted connections, in order; once they run out, `fallback` serves.
  void add(Script script);
  void set_fallback(Script script);

  std::size_t connections() const;
  // Waits until at least n connections were accepted and their scripts have finished or ended.
  bool wait_connections(std::size_t n, Clock::duration timeout = 2s) const;
  std::shared_ptr<Peer> peer(std::size_t index) const;
  std::optional<TlsHello> last_hello() const;
  // For every completed TLS handshake, in order: whether it resumed an earlier session.
  std::vector<bool> tls_resumed() const;
  // Every upgrade request head as it arrived, in order.
  std::vector<std::string> requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

// A TCP relay on loopback between the client and a service, with faults switched at run time.
// The Sec-WebSocket-Accept value for a key (RFC 6455).
std::string websocket_accept(const std::string& key);
// The value of a header in a request or answer head; empty when absent.
std::string header_value(const std::string& head, const std::string& name);

class FaultProxy {
 public:
  enum class Mode : std::uint8_t { Pass, BlackHole };
  explicit FaultProxy(std::uint16_t target_port);
  ~FaultProxy();
  std::uint16_t port() const { return port_; }
  void set_mode(Mode mode);
  // Moves at most `bytes_per_second` each way on every connection from now on; 0 lifts the limit.
  void throttle(std::size_t bytes_per_second);
  // The connection the service sees coming from `port` (Peer::remote_port) is cut after `bytes`
  // more bytes from the client (mid-frame when it lands inside one): both sockets are then closed.
  // Only that one: the client may already be on its next connection.
  void cut_after(std::uint16_t port, std::size_t bytes);
  // From now on the connection the service sees coming from `port` drops all bytes both ways, as a
  // service that went silent without reading; it still ends when either side closes. The others
  // pass.
  void silence(std::uint16_t port);
  // Resets every open connection now.
  void reset_all();
  std::size_t connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace vl::testing
