#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/src.hpp>
#include <algorithm>
#include <cctype>
#include <tuple>

#include "alarm.hpp"
#include "connection.hpp"
#include "tls_config.hpp"

namespace vl::client {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using namespace net::experimental::awaitable_operators;

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t kMessageMax = 64 * 1024 * 1024;
constexpr std::size_t kChunk = 128 * 1024;
constexpr std::size_t kMaxAnswerLines = 124;

std::string error_text(const beast::error_code& ec) {
  if (ec == websocket::error::closed) return "Trying to work with closed connection";
  if (ec.category() == beast::error_code(websocket::error::closed).category() ||
      ec == websocket::condition::protocol_violation) {
    return "WebSocket protocol error: " + ec.message();
  }
  return "IO error: " + ec.message();
}

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A host name usable as a TLS server name: dot-separated labels of letters, digits and hyphens.
bool valid_dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    start = dot + 1;
  }
  return true;
}

bool loopback_host(std::string_view host) {
  if (iequals(host, "localhost")) return true;
  beast::error_code ec;
  const auto address = net::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}

bool token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace


std::expected<UpgradeTarget, std::string> read_session_url(const TransportConfig& config, bool with_headers) {
  auto parsed = boost::urls::parse_absolute_uri(config.url);
  if (!parsed) return std::unexpected("invalid URL: " + parsed.error().message());
  const auto& u = *parsed;
  if (!u.has_authority()) return std::unexpected(std::string("URL without authority"));
  UpgradeTarget t;
  std::string authority(u.encoded_authority());
  if (const auto at = authority.find('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (u.host_type() == boost::urls::host_type::ipv6) {
    t.host = u.host_ipv6_address().to_string();
  } else {
    t.host = std::string(u.encoded_host());
  }
  if (t.host.empty()) return std::unexpected(std::string("URL with an empty host"));
  t.host_header = authority;

  if (with_headers) {
    for (const auto& [name, value] : config.headers) {
      if (name.empty() || !std::all_of(name.begin(), name.end(), token_char)) {
        return std::unexpected("invalid header name: " + name);
      }
      if (std::any_of(value.begin(), value.end(), [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return (b < 32 && b != '\t') || b == 127;
          })) {
        return std::unexpected("invalid header value for " + name);
      }
      auto same = std::find_if(t.extra.begin(), t.extra.end(), [&](const auto& p) { return iequals(p.first, name); });
      if (same != t.extra.end()) {
        same->second = value;
      } else {
        t.extra.emplace_back(name, value);
      }
    }
  }

  const std::string scheme(u.scheme());
  if (scheme == "wss") {
    t.tls = true;
  } else if (scheme != "ws") {
    return std::unexpected("unsupported URL scheme: " + scheme);
  }
  // Without TLS the token of "hello" would travel in clear: plain ws only stays on this machine.
  if (!t.tls && !loopback_host(t.host)) {
    return std::unexpected(std::string("ws:// is only allowed for loopback hosts; use wss://"));
  }
  t.port = u.has_port() ? u.port_number() : (t.tls ? 443 : 80);
  if (u.has_port() && u.port_number() == 0 && u.port() != "0") return std::unexpected(std::string("invalid port"));
  t.resource = std::string(u.encoded_path());
  if (t.resource.empty()) t.resource = "/";
  if (u.has_query()) t.resource += "?" + std::string(u.encoded_query());
  return t;
}


namespace {

constexpr std::size_t kMaxAnswerHead = 65536;
constexpr std::size_t kHeadReadChunk = 16384;

// Beast reads the upgrade answer with a parser of its own whose head limit (8 KiB) cannot be
// changed. This layer sits under the WebSocket stream and, during the handshake only, reads the
// answer head itself under our limits, makes the checks Beast does not, and hands Beast a compact
// head carrying what it still checks (the status and Sec-WebSocket-Accept, against its own key),
// followed by any bytes that came after the answer. Once those are taken, reads and writes go
// straight to the next layer.
template <class Next>
class AnswerGate {
 public:
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit AnswerGate(Args&&... args) : next_(std::forward<Args>(args)...) {}

  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }
  executor_type get_executor() { return next_.get_executor(); }

  // Why the answer was refused here; empty while it was not.
  const std::string& refusal() const { return refusal_; }
  // The answer named a subprotocol (checked after Beast's own checks, which come first).
  bool answer_has_subprotocol() const { return subprotocol_; }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return net::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& b) {
          if (state_ == State::Open) {
            next_.async_read_some(b, std::move(handler));
            return;
          }
          net::async_compose<decltype(handler), void(beast::error_code, std::size_t)>(ReadOp<MutableBuffers>{*this, b},
                                                                                       handler, next_);
        },
        token, buffers);
  }

 private:
  enum class State : std::uint8_t { Head, Serving, Open };

  template <class MutableBuffers>
  struct ReadOp {
    AnswerGate& gate;
    MutableBuffers buffers;
    enum class Step : std::uint8_t { Start, Reading, Serve } step = Step::Start;

    template <class Self>
    void operator()(Self& self, beast::error_code ec = {}, std::size_t n = 0) {
      switch (step) {
        case Step::Start:
          if (gate.state_ == State::Head) {
            step = Step::Reading;
            gate.next_.async_read_some(gate.head_.prepare(kHeadReadChunk), std::move(self));
          } else {
            // What to hand over is here already; the handler must still not run inside this call.
            step = Step::Serve;
            net::post(gate.next_.get_executor(), std::move(self));
          }
          return;
        case Step::Reading:
          if (ec) {
            if (ec == net::error::eof || ec == ssl::error::stream_truncated) {
              gate.refusal_ = "upgrade failed: connection closed before the answer head was complete";
            }
            self.complete(ec, 0);
            return;
          }
          gate.head_.commit(n);
          if (!gate.take_head()) {
            gate.next_.async_read_some(gate.head_.prepare(kHeadReadChunk), std::move(self));
            return;
          }
          if (!gate.refusal_.empty()) {
            self.complete(http::error::bad_value, 0);
            return;
          }
          break;
        case Step::Serve:
          break;
      }
      const std::size_t copied = net::buffer_copy(buffers, gate.pending_.data());
      gate.pending_.consume(copied);
      if (gate.pending_.size() == 0) {
        gate.pending_ = beast::flat_buffer();
        gate.state_ = State::Open;
      }
      self.complete({}, copied);
    }
  };

  // False while the head is not all here. Otherwise the head is read: refusal_ says why it was
  // refused, or pending_ holds the compact head and the bytes that followed the answer.
  bool take_head() {
    const std::string_view in(static_cast<const char*>(head_.data().data()), head_.size());
    const std::size_t end = in.find("\r\n\r\n", scanned_);
    if (end == std::string_view::npos) {
      if (in.size() < kMaxAnswerHead) {
        scanned_ = in.size() < 3 ? 0 : in.size() - 3;
        return false;
      }
      refusal_ = "upgrade answer head longer than " + std::to_string(kMaxAnswerHead) + " bytes";
      return true;
    }
    const std::string_view head = in.substr(0, end + 4);
    if (head.size() > kMaxAnswerHead) {
      refusal_ = "upgrade answer head longer than " + std::to_string(kMaxAnswerHead) + " bytes";
      return true;
    }
    if (auto failed = check(head)) {
      refusal_ = std::move(*failed);
      return true;
    }
    const std::string_view after = in.substr(head.size());
    pending_.commit(net::buffer_copy(pending_.prepare(compact_.size()), net::buffer(compact_)));
    pending_.commit(net::buffer_copy(pending_.prepare(after.size()), net::buffer(after.data(), after.size())));
    compact_.clear();
    compact_.shrink_to_fit();
    head_ = beast::flat_buffer();
    state_ = State::Serving;
    return true;
  }

  // The answer's checks in their order, but for Sec-WebSocket-Accept, which the compact head
  // carries to Beast, and the subprotocol, which comes after it.
  std::optional<std::string> check(std::string_view head) {
    // Header lines: those between the status line and the empty line that ends the head.
    std::size_t lines = 0;
    for (std::size_t at = head.find("\r\n"); at + 4 < head.size(); at = head.find("\r\n", at + 2)) ++lines;
    if (lines > kMaxAnswerLines) {
      return "upgrade answer head with more than " + std::to_string(kMaxAnswerLines) + " header lines";
    }
    // The parser knows HTTP/1.0 and 1.1 only; a later 1.x (or 2 and on) passes as 1.1.
    std::string later;
    const auto digit = [&](std::size_t i) { return std::isdigit(static_cast<unsigned char>(head[i])) != 0; };
    if (head.size() > 9 && head.starts_with("HTTP/") && digit(5) && head[6] == '.' && digit(7) &&
        (head[5] - '0') * 10 + (head[7] - '0') > 11) {
      later = std::string(head);
      later.replace(5, 3, "1.1");
      head = later;
    }
    http::response_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaxAnswerHead));
    parser.skip(true);  // a refusal's body is never read
    beast::error_code ec;
    parser.put(net::buffer(head.data(), head.size()), ec);
    if (ec || !parser.is_header_done()) {
      return "upgrade answer not understood: " + (ec ? ec.message() : std::string("incomplete head"));
    }
    const auto& res = parser.get();
    if (res.result_int() != 101) return "upgrade refused with status " + std::to_string(res.result_int());
    if (res.version() < 11) {
      return "upgrade answer in HTTP/" + std::to_string(res.version() / 10) + "." + std::to_string(res.version() % 10);
    }
    if (const auto it = res.find(http::field::upgrade); it == res.end() || !iequals(it->value(), "websocket")) {
      return "upgrade answer without Upgrade: websocket";
    }
    if (const auto it = res.find(http::field::connection); it == res.end() || !iequals(it->value(), "upgrade")) {
      return "upgrade answer without Connection: upgrade";
    }
    subprotocol_ = res.find(http::field::sec_websocket_protocol) != res.end();
    compact_ = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
    if (const auto it = res.find(http::field::sec_websocket_accept); it != res.end()) {
      compact_ += "Sec-WebSocket-Accept: " + std::string(it->value()) + "\r\n";
    }
    compact_ += "\r\n";
    return std::nullopt;
  }

  Next next_;
  State state_ = State::Head;
  beast::flat_buffer head_;     // the answer as read so far
  std::size_t scanned_ = 0;     // where the search for the end of the head goes on
  std::string compact_;         // the head Beast reads
  beast::flat_buffer pending_;  // what Beast still has to read before the next layer
  std::string refusal_;
  bool subprotocol_ = false;
};

// The WebSocket stream closes its next layer through these (found by argument lookup).
template <class Next>
void teardown(beast::role_type role, AnswerGate<Next>& gate, beast::error_code& ec) {
  using websocket::teardown;
  teardown(role, gate.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(beast::role_type role, AnswerGate<Next>& gate, Handler&& handler) {
  using websocket::async_teardown;
  async_teardown(role, gate.next_layer(), std::forward<Handler>(handler));
}

template <class Next>
class WsConnection final : public Connection, public std::enable_shared_from_this<WsConnection<Next>> {
 public:
  using Socket = websocket::stream<AnswerGate<Next>, false>;

  template <class... Args>
  explicit WsConnection(Args&&... args) : ws(std::forward<Args>(args)...) {}

  Socket ws;
  std::shared_ptr<LazyAlarm> deadline_;  // made on first use: it needs the connection's owner
  bool timed_out_ = false;

  void start_reading() override {
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) push(InPong{std::string(payload)});
      if (kind == websocket::frame_type::ping) push(InPing{});
    });
    net::co_spawn(ws.get_executor(), read_loop(this->shared_from_this()), net::detached);
  }

  // A timer of our own: the stream's built-in expiry cannot be used while the reader keeps a read
  // in flight (it would arm that read with the batch's deadline and close the socket later).
  void set_deadline(std::optional<Instant> deadline) override {
    timed_out_ = false;
    if (!deadline_ && !deadline) return;
    if (!deadline_) {
      deadline_ = std::make_shared<LazyAlarm>(ws.get_executor(), [weak = this->weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->timed_out_ = true;
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws).socket().close(ignored);
      });
    }
    deadline_->set(deadline);
  }

  net::awaitable<beast::error_code> write(const Frame& frame) override {
    beast::error_code ec;
    if (frame.kind == Frame::Kind::Ping) {
      std::tie(ec) = co_await ws.async_ping(websocket::ping_data(frame.payload.data(), frame.payload.size()), use_tuple);
    } else {
      ws.text(frame.kind == Frame::Kind::Text);
      std::tie(ec, std::ignore) = co_await ws.async_write(net::buffer(frame.payload), use_tuple);
    }
    if (ec && timed_out_) ec = beast::error::timeout;
    co_return ec;
  }

  net::awaitable<void> close(Nanos bound) override {
    set_deadline(std::chrono::steady_clock::now() + bound);
    const auto result = co_await ws.async_close(websocket::close_reason{}, use_tuple);
    set_deadline(std::nullopt);
    (void)result;  // the service's answer changes nothing: the connection ends either way
    drop();
  }

  void drop() override {
    on_item = nullptr;
    set_deadline(std::nullopt);
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).close();
  }

 private:
  void push(Inbound item) {
    inbox.push_back(std::move(item));
    if (on_item) on_item();
  }

  static net::awaitable<void> read_loop(std::shared_ptr<WsConnection> self) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await self->ws.async_read(buffer, use_tuple);
      if (ec) {
        if (ec == websocket::error::closed) {
          const auto& reason = self->ws.reason();
          if (reason.code == websocket::close_code::none) {
            self->push(InClose{});
          } else {
            self->push(InClose{CloseFrame{static_cast<std::uint16_t>(reason.code), std::string(reason.reason.data(), reason.reason.size())}});
          }
        } else if (ec == net::error::eof || ec == ssl::error::stream_truncated) {
          self->push(InEnd{});
        } else {
          self->push(InEnd{error_text(ec)});
        }
        co_return;
      }
      if (self->ws.got_text()) {
        self->push(InText{beast::buffers_to_string(buffer.data())});
      } else {
        self->push(InBinary{buffer.size()});
      }
      buffer.consume(buffer.size());
    }
  }
};

template <class Conn>
net::awaitable<std::optional<std::string>> upgrade(Conn& conn, const UpgradeTarget& target) {
  auto& ws = conn.ws;
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  ws.read_message_max(kMessageMax);
  ws.read_size_hint(kChunk);
  ws.write_buffer_bytes(kChunk);
  ws.auto_fragment(false);
  ws.set_option(websocket::stream_base::decorator([&target](websocket::request_type& req) {
    // Beast fills the standard headers in its own order and case; the service gets ours.
    const std::string key(req[http::field::sec_websocket_key]);
    for (auto f : {http::field::host, http::field::upgrade, http::field::connection, http::field::sec_websocket_key,
                   http::field::sec_websocket_version}) {
      req.erase(f);
    }
    std::string host = target.host_header;
    std::string connection = "Upgrade", upgrade_value = "websocket", version = "13", sent_key = key;
    std::vector<std::pair<std::string, std::string>> others;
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
        std::transform(written.begin(), written.end(), written.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      }
      req.insert(written, value);
    }
  }));
  websocket::response_type res;
  auto [ec] = co_await ws.async_handshake(res, target.host_header, target.resource, use_tuple);
  const auto& gate = ws.next_layer();
  if (ec && !gate.refusal().empty()) co_return gate.refusal();
  if (ec) co_return "upgrade failed: " + error_text(ec);
  if (gate.answer_has_subprotocol()) co_return "upgrade answer with an unrequested subprotocol";
  co_return std::nullopt;
}

net::awaitable<std::expected<tcp::resolver::results_type, std::string>> resolve(const UpgradeTarget& target, Instant deadline,
                                                                                Strand strand) {
  beast::error_code ec;
  const auto literal = net::ip::make_address(target.host, ec);
  if (!ec) co_return tcp::resolver::results_type::create(tcp::endpoint(literal, target.port), target.host,
                                                         std::to_string(target.port));
  tcp::resolver resolver(strand);
  net::steady_timer timer(strand, deadline);
  auto result = co_await (resolver.async_resolve(target.host, std::to_string(target.port), use_tuple) ||
                          timer.async_wait(use_tuple));
  if (result.index() == 1) co_return std::unexpected(std::string("connect: timed out"));
  auto [rec, results] = std::get<0>(std::move(result));
  if (rec) co_return std::unexpected("resolve: " + rec.message());
  if (results.empty()) co_return std::unexpected(std::string("resolve: no address"));
  co_return results;
}

}  // namespace

net::awaitable<std::expected<std::shared_ptr<Connection>, std::string>> connect(const TransportConfig& config,
                                                                                const SharedTls& tls,
                                                                                bool with_headers, Instant deadline,
                                                                                Strand strand) {
  auto target = read_session_url(config, with_headers);
  if (!target) co_return std::unexpected(std::move(target.error()));
  beast::error_code literal_ec;
  const bool ip_literal = (net::ip::make_address(target->host, literal_ec), !literal_ec);
  if (target->tls && !ip_literal && !valid_dns_name(target->host)) {
    co_return std::unexpected("not a usable TLS server name: " + target->host);
  }
  auto addresses = co_await resolve(*target, deadline, strand);
  if (!addresses) co_return std::unexpected(std::move(addresses.error()));

  auto finish = [&](auto conn) -> net::awaitable<std::expected<std::shared_ptr<Connection>, std::string>> {
    auto& layer = beast::get_lowest_layer(conn->ws);
    layer.expires_at(deadline);
    auto [cec, endpoint] = co_await layer.async_connect(*addresses, use_tuple);
    if (cec) co_return std::unexpected("connect: " + error_text(cec));
    beast::error_code oec;
    layer.socket().set_option(tcp::no_delay(true), oec);
    if (oec) co_return std::unexpected("connect: " + error_text(oec));
    auto& transport = conn->ws.next_layer().next_layer();
    if constexpr (!std::is_same_v<std::decay_t<decltype(transport)>, beast::tcp_stream>) {
      SSL* native = transport.native_handle();
      SSL_set_verify(native, SSL_VERIFY_PEER, nullptr);
      if (ip_literal) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), target->host.c_str());
      } else {
        SSL_ctrl(native, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(target->host.c_str()));
        SSL_set_hostflags(native, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(native, target->host.c_str());
      }
      auto [hec] = co_await transport.async_handshake(ssl::stream_base::client, use_tuple);
      if (hec) co_return std::unexpected("TLS: " + error_text(hec));
    }
    if (auto failed = co_await upgrade(*conn, *target)) co_return std::unexpected(std::move(*failed));
    layer.expires_never();
    co_return std::shared_ptr<Connection>(std::move(conn));
  };

  if (target->tls) {
    using Tls = WsConnection<beast::ssl_stream<beast::tcp_stream>>;
    co_return co_await finish(std::make_shared<Tls>(strand, tls->context()));
  }
  using Plain = WsConnection<beast::tcp_stream>;
  co_return co_await finish(std::make_shared<Plain>(strand));
}

net::awaitable<std::optional<std::string>> send_batch(Connection& connection, std::vector<Frame> frames,
                                                      Nanos send_grace) {
  if (frames.empty()) co_return std::nullopt;
  const Nanos allowance = send_allowance(batch_bytes(frames), send_grace);
  const auto now = std::chrono::steady_clock::now();
  const auto room = std::chrono::steady_clock::time_point::max() - now;
  connection.set_deadline(allowance < room ? now + allowance : std::chrono::steady_clock::time_point::max());
  std::optional<std::string> failure;
  for (const Frame& frame : frames) {
    const beast::error_code ec = co_await connection.write(frame);
    if (!ec) continue;
    failure = ec == beast::error::timeout ? "send: not taken in " + std::to_string(whole_seconds(allowance)) + " s"
                                          : "send: " + error_text(ec);
    break;
  }
  connection.set_deadline(std::nullopt);
  co_return failure;
}

}  // namespace vl::client
