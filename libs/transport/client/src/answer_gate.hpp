#pragma once
// The gate under the WebSocket stream that reads the upgrade answer's head. Beast reads the answer
// with a parser of its own whose head limit (8 KiB) cannot be changed. During the handshake only,
// this layer reads the answer head itself under our limits, makes the checks Beast does not, and
// hands Beast a compact head carrying what it still checks (the status and Sec-WebSocket-Accept,
// against its own key), followed by any bytes that came after the answer. Once those are taken,
// reads and writes go straight to the next layer.

#include <boost/asio/async_result.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vl::client {

inline constexpr std::size_t kMaxAnswerHead = 65536;
inline constexpr std::size_t kMaxAnswerLines = 124;

// A complete answer head that passed the checks made here.
struct AnswerHead {
  std::string compact;       // the head Beast reads in its place
  bool subprotocol = false;  // it named a subprotocol (refused after Beast's own checks, which come first)
};

// The answer's checks in their order, but for Sec-WebSocket-Accept, which the compact head carries
// to Beast, and the subprotocol, which comes after it. `head` ends with its empty line.
std::expected<AnswerHead, std::string> check_answer_head(std::string_view head);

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
  bool answer_has_subprotocol() const { return subprotocol_; }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    namespace net = boost::asio;
    return net::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& b) {
          if (state_ == State::Open) {
            next_.async_read_some(b, std::move(handler));
            return;
          }
          net::async_compose<decltype(handler), void(boost::beast::error_code, std::size_t)>(
              ReadOp<MutableBuffers>{*this, b}, handler, next_);
        },
        token, buffers);
  }

 private:
  static constexpr std::size_t kHeadReadChunk = 16384;
  enum class State : std::uint8_t { Head, Serving, Open };

  template <class MutableBuffers>
  struct ReadOp {
    AnswerGate& gate;
    MutableBuffers buffers;
    enum class Step : std::uint8_t { Start, Reading, Serve } step = Step::Start;

    template <class Self>
    void operator()(Self& self, boost::beast::error_code ec = {}, std::size_t n = 0) {
      namespace net = boost::asio;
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
            if (ec == net::error::eof || ec == net::ssl::error::stream_truncated) {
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
            self.complete(boost::beast::http::error::bad_value, 0);
            return;
          }
          break;
        case Step::Serve:
          break;
      }
      const std::size_t copied = net::buffer_copy(buffers, gate.pending_.data());
      gate.pending_.consume(copied);
      if (gate.pending_.size() == 0) {
        gate.pending_ = boost::beast::flat_buffer();
        gate.state_ = State::Open;
      }
      self.complete({}, copied);
    }
  };

  // False while the head is not all here. Otherwise the head is read: refusal_ says why it was
  // refused, or pending_ holds the compact head and the bytes that followed the answer.
  bool take_head() {
    namespace net = boost::asio;
    const std::string_view in(static_cast<const char*>(head_.data().data()), head_.size());
    const std::size_t end = in.find("\r\n\r\n", scanned_);
    const std::string too_long = "upgrade answer head longer than " + std::to_string(kMaxAnswerHead) + " bytes";
    if (end == std::string_view::npos) {
      if (in.size() < kMaxAnswerHead) {
        scanned_ = in.size() < 3 ? 0 : in.size() - 3;
        return false;
      }
      refusal_ = too_long;
      return true;
    }
    const std::string_view head = in.substr(0, end + 4);
    if (head.size() > kMaxAnswerHead) {
      refusal_ = too_long;
      return true;
    }
    auto checked = check_answer_head(head);
    if (!checked) {
      refusal_ = std::move(checked.error());
      return true;
    }
    subprotocol_ = checked->subprotocol;
    const std::string_view after = in.substr(head.size());
    pending_.commit(net::buffer_copy(pending_.prepare(checked->compact.size()), net::buffer(checked->compact)));
    pending_.commit(net::buffer_copy(pending_.prepare(after.size()), net::buffer(after.data(), after.size())));
    head_ = boost::beast::flat_buffer();
    state_ = State::Serving;
    return true;
  }

  Next next_;
  State state_ = State::Head;
  boost::beast::flat_buffer head_;     // the answer as read so far
  std::size_t scanned_ = 0;            // where the search for the end of the head goes on
  boost::beast::flat_buffer pending_;  // what Beast still has to read before the next layer
  std::string refusal_;
  bool subprotocol_ = false;
};

// The WebSocket stream closes its next layer through these (found by argument lookup).
template <class Next>
void teardown(boost::beast::role_type role, AnswerGate<Next>& gate, boost::beast::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, gate.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, AnswerGate<Next>& gate, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, gate.next_layer(), std::forward<Handler>(handler));
}

}  // namespace vl::client
