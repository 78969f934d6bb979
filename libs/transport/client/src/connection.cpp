// What a connection needs around the WebSocket stream: the error texts, the upgrade request's
// headers, and sending a batch within its allowance.
#include <boost/beast/websocket.hpp>
#include <algorithm>

#include "text.hpp"
#include "vl/support/system.hpp"
#include "ws_connection.hpp"

namespace vl::client {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// System errors use the shared wording where there is one; an empty answer, or an error of another
// category, falls back to the library's message.
std::string socket_words(const beast::error_code& ec) {
  if (ec.category() == boost::system::system_category()) {
    if (const auto words = sys::socket_error_words(ec.value()); !words.empty()) return std::string(words);
  }
  return ec.message();
}

// The closed case is tested first because it belongs to the WebSocket category too and would
// otherwise get the protocol error text. What is neither WebSocket error nor protocol violation
// counts as an IO error.
std::string error_text(const beast::error_code& ec) {
  if (ec == websocket::error::closed) return "Trying to work with closed connection";
  if (ec.category() == beast::error_code(websocket::error::closed).category() ||
      ec == websocket::condition::protocol_violation) {
    return "WebSocket protocol error: " + ec.message();
  }
  return "IO error: " + socket_words(ec);
}

namespace {

// The characters HTTP allows in a header name. The cast matters because isalnum is undefined for
// negative char values.
bool token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Tab passes, and so do bytes from 128 up. Carriage return and line feed do not, so a value cannot
// spill into another header line.
bool control_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b < 32 && b != '\t') || b == 127;
}

}  // namespace

// Without with_headers the configured headers are neither checked nor copied. With it, the first
// invalid name or value fails the whole attempt.
std::expected<UpgradeTarget, std::string> read_upgrade_target(const TransportConfig& config, bool with_headers) {
  auto address = read_session_address(config.url);
  if (!address) return std::unexpected(std::move(address.error().text));
  UpgradeTarget target{std::move(*address), {}};
  if (!with_headers) return target;
  for (const auto& [name, value] : config.headers) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), token_char)) {
      return std::unexpected("invalid header name: " + name);
    }
    if (std::any_of(value.begin(), value.end(), control_byte)) return std::unexpected("invalid header value for " + name);
    auto same = std::find_if(target.extra.begin(), target.extra.end(), [&](const auto& p) { return iequals(p.first, name); });
    if (same != target.extra.end()) {
      // A repeated name keeps its first position and spelling but takes the last value: X-A: 1
      // followed by x-a: 2 leaves X-A: 2.
      same->second = value;
    } else {
      target.extra.emplace_back(name, value);
    }
  }
  return target;
}

void set_upgrade_headers(websocket::request_type& req, const UpgradeTarget& target) {
  // Beast fills the standard headers in its own order and case; the service gets ours.
  const std::string key(req[http::field::sec_websocket_key]);
  for (auto f : {http::field::host, http::field::upgrade, http::field::connection, http::field::sec_websocket_key,
                 http::field::sec_websocket_version}) {
    req.erase(f);
  }
  std::string host = target.host_header;
  std::string connection = "Upgrade", upgrade_value = "websocket", version = "13", sent_key = key;
  std::vector<std::pair<std::string, std::string>> others;
  // A configured header with one of the five standard names replaces that header's value instead
  // of being added a second time.
  for (const auto& [name, value] : target.extra) {
    if (iequals(name, "host")) host = value;
    else if (iequals(name, "connection")) connection = value;
    else if (iequals(name, "upgrade")) upgrade_value = value;
    else if (iequals(name, "sec-websocket-version")) version = value;
    else if (iequals(name, "sec-websocket-key")) sent_key = value;
    else others.emplace_back(name, value);
  }
  req.insert("Host", host);
  req.insert("Connection", connection);
  req.insert("Upgrade", upgrade_value);
  req.insert("Sec-WebSocket-Version", version);
  req.insert("Sec-WebSocket-Key", sent_key);
  for (const auto& [name, value] : others) {
    std::string written = name;
    if (iequals(name, "sec-websocket-protocol")) {
      written = "Sec-WebSocket-Protocol";
    } else if (iequals(name, "origin")) {
      written = "Origin";
    } else {
      // Other names go out in lower case, so X-Trace is written as x-trace.
      std::transform(written.begin(), written.end(), written.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    req.insert(written, value);
  }
}

// Writes the frames one after another under a single deadline and stops at the first failure,
// leaving the remaining frames unsent. An empty batch returns without touching the deadline.
boost::asio::awaitable<std::optional<std::string>> send_batch(Connection& connection, std::vector<Frame> frames,
                                                              Nanos send_grace, Instant now) {
  if (frames.empty()) co_return std::nullopt;
  const Nanos allowance = send_allowance(batch_bytes(frames), send_grace);
  const auto room = Instant::max() - now;
  // Compared with the room left before the clock's maximum, because now + allowance could overflow
  // for a very large allowance.
  connection.set_deadline(allowance < room ? now + allowance : Instant::max());
  const std::string not_taken = "send: not taken in " + std::to_string(whole_seconds(allowance)) + " s";
  std::optional<std::string> failure;
  for (const Frame& frame : frames) {
    const beast::error_code ec = co_await connection.write(frame);
    if (!ec) continue;
    failure = ec == beast::error::timeout ? not_taken : "send: " + error_text(ec);
    break;
  }
  // The deadline can pass while the last write's completion waits to run: the socket is closed
  // then, and the batch did not go out in time.
  if (!failure && connection.deadline_passed()) failure = not_taken;
  // Disarmed after a failure as well, so that later writes do not run under this batch's deadline.
  // It comes after the check above, which asks about the deadline armed for this batch.
  connection.set_deadline(std::nullopt);
  co_return failure;
}

}  // namespace vl::client
