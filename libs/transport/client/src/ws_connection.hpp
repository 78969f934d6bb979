#pragma once
// The WebSocket connection over a plain or TLS stream, behind the Connection interface, and its
// opening handshake. Everything here runs on the connection's strand.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>
#include <string>

#include "alarm.hpp"
#include "answer_gate.hpp"
#include "connection.hpp"

namespace vl::client {

// The standard upgrade headers in our order and case, with the extra headers of `target`.
void set_upgrade_headers(boost::beast::websocket::request_type& request, const UpgradeTarget& target);

template <class Next>
class WsConnection final : public Connection, public std::enable_shared_from_this<WsConnection<Next>> {
 public:
  using Socket = boost::beast::websocket::stream<AnswerGate<Next>, false>;

  template <class... Args>
  explicit WsConnection(Args&&... args) : ws(std::forward<Args>(args)...) {}

  Socket ws;
  // For wss: the configuration the handshake ran with, kept as long as the connection may still be
  // given a session for it, and the peer ("host:port") that session is for.
  SharedTls tls;
  std::string peer;

  void start_reading() override {
    namespace websocket = boost::beast::websocket;
    ws.control_callback([this](websocket::frame_type kind, boost::beast::string_view payload) {
      if (kind == websocket::frame_type::pong) push(InPong{std::string(payload)});
      if (kind == websocket::frame_type::ping) push(InPing{});
    });
    boost::asio::co_spawn(ws.get_executor(), read_loop(this->shared_from_this()), boost::asio::detached);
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
        self->end_socket();
      });
    }
    deadline_->set(deadline);
  }

  bool deadline_passed() const override { return timed_out_; }

  boost::asio::awaitable<boost::beast::error_code> write(const Frame& frame) override {
    namespace websocket = boost::beast::websocket;
    constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    boost::beast::error_code ec;
    if (frame.kind == Frame::Kind::Ping) {
      std::tie(ec) = co_await ws.async_ping(websocket::ping_data(frame.payload.data(), frame.payload.size()), use_tuple);
    } else {
      ws.text(frame.kind == Frame::Kind::Text);
      std::tie(ec, std::ignore) = co_await ws.async_write(boost::asio::buffer(frame.payload), use_tuple);
    }
    if (ec && timed_out_) ec = boost::beast::error::timeout;
    co_return ec;
  }

  boost::asio::awaitable<void> close(Nanos bound) override {
    constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    set_deadline(std::chrono::steady_clock::now() + bound);
    const auto result = co_await ws.async_close(boost::beast::websocket::close_reason{}, use_tuple);
    set_deadline(std::nullopt);
    (void)result;  // the service's answer changes nothing: the connection ends either way
    drop();
  }

  void drop() override {
    on_item = nullptr;
    set_deadline(std::nullopt);
    boost::beast::error_code ignored;
    boost::beast::get_lowest_layer(ws).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    end_socket();
  }

  // Runs the opening handshake on the connected (and for wss, TLS-established) stream; the refusal
  // text, or none once the connection is open.
  boost::asio::awaitable<std::optional<std::string>> upgrade(const UpgradeTarget& target) {
    namespace websocket = boost::beast::websocket;
    constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    ws.read_message_max(kMessageMax);
    ws.read_size_hint(kChunk);
    ws.write_buffer_bytes(kChunk);
    ws.auto_fragment(false);
    ws.set_option(websocket::stream_base::decorator(
        [&target](websocket::request_type& request) { set_upgrade_headers(request, target); }));
    websocket::response_type res;
    auto [ec] = co_await ws.async_handshake(res, target.host_header, target.resource, use_tuple);
    const auto& gate = ws.next_layer();
    if (ec && !gate.refusal().empty()) co_return gate.refusal();
    if (ec) co_return "upgrade failed: " + error_text(ec);
    if (gate.answer_has_subprotocol()) co_return "upgrade answer with an unrequested subprotocol";
    co_return std::nullopt;
  }

 private:
  static constexpr std::size_t kMessageMax = 64 * 1024 * 1024;
  static constexpr std::size_t kChunk = 128 * 1024;

  // Ends every operation still running on the socket, then closes it. The cancel comes first
  // because Wine, unlike Windows, does not end an overlapped send when its socket is closed: a
  // write stalled by a full peer window would wait for ever.
  void end_socket() {
    boost::beast::error_code ignored;
    boost::beast::get_lowest_layer(ws).socket().cancel(ignored);
    boost::beast::get_lowest_layer(ws).close();
  }

  void push(Inbound item) {
    inbox.push_back(std::move(item));
    if (on_item) on_item();
  }

  static boost::asio::awaitable<void> read_loop(std::shared_ptr<WsConnection> self) {
    namespace websocket = boost::beast::websocket;
    namespace net = boost::asio;
    constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
    boost::beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await self->ws.async_read(buffer, use_tuple);
      if (ec) {
        if (ec == websocket::error::closed) {
          const auto& reason = self->ws.reason();
          if (reason.code == websocket::close_code::none) {
            self->push(InClose{});
          } else {
            self->push(InClose{CloseFrame{static_cast<std::uint16_t>(reason.code),
                                          std::string(reason.reason.data(), reason.reason.size())}});
          }
        } else if (ec == net::error::eof || ec == net::ssl::error::stream_truncated) {
          self->push(InEnd{});
        } else {
          self->push(InEnd{error_text(ec)});
        }
        co_return;
      }
      if (self->ws.got_text()) {
        self->push(InText{boost::beast::buffers_to_string(buffer.data())});
      } else {
        self->push(InBinary{buffer.size()});
      }
      buffer.consume(buffer.size());
    }
  }

  std::shared_ptr<LazyAlarm> deadline_;  // made on first use: it needs the connection's owner
  bool timed_out_ = false;
};

}  // namespace vl::client
