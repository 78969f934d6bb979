/*
 * Runs a scripted WebSocket service on the loopback interface, with or without TLS, for a client
 * under test to connect to. One thread runs all socket work as coroutines: each accepted
 * connection takes a script, its request head is read, and it gets either a raw answer or an
 * upgrade and a peer driven by the script on a thread of its own. Calls on a peer hand work to the
 * socket thread and wait for it, while a read loop logs what arrives for the script to consume.
 * Where both locks are held, the peer's is taken before the service's.
 */
#include "vl/testing/session_service.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <future>
#include <list>

namespace vl::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
// Completions yield a tuple that starts with the error code instead of throwing, so a failed read
// or write is an ordinary branch in the coroutines below.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

// The deadline is fixed once and each next() gets only what remains of it: with 5 s given and a
// ping after 2 s, the second wait lasts at most 3 s. Pings and binary messages passed over here
// are consumed, so a later next() won't return them.
std::optional<std::string> Peer::next_text(Clock::duration timeout) {
  const auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    auto item = next(until - Clock::now());
    if (!item) return std::nullopt;
    if (item->kind == Received::Kind::Text) return item->data;
    if (item->kind == Received::Kind::Close || item->kind == Received::Kind::End) return std::nullopt;
  }
  return std::nullopt;
}

// Only the first text message is examined, and it is consumed even when it doesn't match. The
// match is on the exact characters, so a space after the colon makes it fail.
std::optional<std::string> Peer::expect_hello(Clock::duration timeout) {
  auto text = next_text(timeout);
  if (!text || text->find("\"type\":\"hello\"") == std::string::npos) return std::nullopt;
  return text;
}

// The strings are pasted in without JSON escaping, so neither may contain quotes, backslashes or
// control characters.
void Peer::send_state(const std::string& role, const std::string& session_id, std::uint64_t offset) {
  send_text("{\"type\":\"state\",\"role\":\"" + role + "\",\"session_id\":\"" + session_id +
            "\",\"timeline_offset_ms\":" + std::to_string(offset) + "}");
}

struct SessionService::Impl {
  ServiceOptions options;
  net::io_context ioc;
  std::optional<ssl::context> tls;
  tcp::acceptor acceptor{ioc};
  std::thread io_thread;

  // Guards the fields below it, which the socket thread, the script threads and the test's own
  // thread share.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::deque<Script> scripts;
  std::optional<Script> fallback;
  std::vector<std::shared_ptr<Peer>> peers;
  struct ScriptThread {
    std::thread thread;
    bool done = false;
  };
  std::list<ScriptThread> script_threads;  // finished ones are joined when the next one starts
  std::size_t accepted = 0;
  // Counts connections whose script has returned or which ended before one could start; `accepted`
  // goes up earlier, as soon as the socket is taken.
  std::size_t finished = 0;
  std::optional<TlsHello> hello;
  bool stopping = false;
  std::vector<std::shared_ptr<void>> held;  // raw-answer sockets kept open
  std::vector<std::string> requests;
  std::vector<bool> resumed;  // per completed TLS handshake

  // Queued scripts are used up in order, one per connection. After that the fallback is copied for
  // each further connection, and without a fallback the connection gets an empty script, whose
  // missing `run` is skipped later.
  Script take_script() {
    std::lock_guard g(mu);
    ++accepted;
    if (!scripts.empty()) {
      Script s = std::move(scripts.front());
      scripts.pop_front();
      return s;
    }
    return fallback ? *fallback : Script{};
  }
};

namespace {

template <class Next>
class PeerImpl final : public Peer, public std::enable_shared_from_this<PeerImpl<Next>> {
 public:
  PeerImpl(SessionService::Impl& service, Next next, std::string request)
      : service_(service), ws_(std::move(next)), request_(std::move(request)) {
    // The client may already have gone, in which case the lookup sets the error code and the port
    // stays 0.
    beast::error_code ec;
    remote_port_ = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec).port();
  }

  websocket::stream<Next, false>& ws() { return ws_; }

  std::string request() const override { return request_; }
  std::uint16_t remote_port() const override { return remote_port_; }

  // Entries stay in the log and only the cursor moves, so log() and wait_for() still see what
  // next() has returned. Entries already logged are handed out even while the service is stopping;
  // nullopt means that nothing unread is left.
  std::optional<Received> next(Clock::duration timeout) override {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return cursor_ < log_.size() || stopping(); });
    if (cursor_ >= log_.size()) return std::nullopt;
    return log_[cursor_++];
  }

  // The predicate sees the whole log, not just the part next() hasn't reached. It runs with the
  // peer's mutex held, so it must not call back into this peer's locking methods. A stopping
  // service ends the wait early, and the predicate alone then decides the result.
  bool wait_for(const std::function<bool(const std::vector<Received>&)>& pred, Clock::duration timeout) override {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return pred(log_) || stopping(); }) && pred(log_);
  }

  std::vector<Received> log() const override {
    std::lock_guard g(mu_);
    return log_;
  }
  bool ended() const override {
    std::lock_guard g(mu_);
    return ended_;
  }
  std::vector<std::string> pongs() const override {
    std::lock_guard g(mu_);
    return pongs_;
  }

  void send_text(const std::string& text) override {
    run([text](auto& ws) -> net::awaitable<void> {
      ws.text(true);
      co_await ws.async_write(net::buffer(text), use_tuple);
    });
  }
  void send_binary(std::size_t bytes) override {
    run([bytes](auto& ws) -> net::awaitable<void> {
      // The payload is built inside the coroutine so that it lives in the coroutine's frame until
      // the write has finished with it.
      std::string data(bytes, 'x');
      ws.binary(true);
      co_await ws.async_write(net::buffer(data), use_tuple);
    });
  }
  void send_ping(const std::string& payload) override {
    run([payload](auto& ws) -> net::awaitable<void> {
      co_await ws.async_ping(websocket::ping_data(payload.data(), payload.size()), use_tuple);
    });
  }
  void send_pong(const std::string& payload) override {
    run([payload](auto& ws) -> net::awaitable<void> {
      co_await ws.async_pong(websocket::ping_data(payload.data(), payload.size()), use_tuple);
    });
  }
  void close(std::uint16_t code, const std::string& reason) override {
    run([this, code, reason](auto& ws) -> net::awaitable<void> {
      co_await close_with(ws, websocket::close_reason(static_cast<websocket::close_code>(code), reason));
    });
  }
  void close_empty() override {
    run([this](auto& ws) -> net::awaitable<void> { co_await close_with(ws, websocket::close_reason{}); });
  }
  void reset() override {
    post_and_wait([this] {
      auto& sock = beast::get_lowest_layer(ws_).socket();
      beast::error_code ec;
      // Lingering for zero seconds makes the close drop unsent data and send a TCP reset instead
      // of the usual orderly end.
      sock.set_option(net::socket_base::linger(true, 0), ec);
      sock.close(ec);
    });
  }
  // Ends the connection at the TCP level alone: no WebSocket close frame goes out, and over TLS no
  // closing alert either.
  void end_tcp() override {
    post_and_wait([this] {
      beast::error_code ec;
      beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(ws_).socket().close(ec);
    });
  }
  // The flag is set before the first cancel so that the read loop takes the cancelled read for
  // silence and logs no end. The loop makes at most 500 attempts 10 ms apart, about 5 s of pauses,
  // and stops at once if reading has already ended for another reason.
  void silence() override {
    {
      std::lock_guard g(mu_);
      silenced_ = true;
    }
    // The read in flight answers every ping until a message ends it, so a flag seen only between
    // reads leaves a peer that still answers pings when nothing else comes: it is cancelled here,
    // and again until the read loop has ended. A cancel that comes just as the read of a ping frame
    // completes is lost, and the read goes on to the next frame, which under Wine happened often
    // enough to leave a silenced peer answering pings.
    for (int i = 0; i < 500 && !read_ended(); ++i) {
      post_and_wait([this] { read_cancel_.emit(net::cancellation_type::terminal); });
      if (!read_ended()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Must be called once a shared_ptr owns the peer, as the read loop takes a share to keep it
  // alive. Beast calls the control callback from within a read, so pings and pongs are noticed
  // only while the read loop runs.
  void start() {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) record(Received{Received::Kind::Ping, std::string(payload), 0, {}});
      if (kind == websocket::frame_type::pong) {
        std::lock_guard g(mu_);
        pongs_.emplace_back(payload);
      }
    });
    net::co_spawn(ws_.get_executor(), read_loop(this->shared_from_this()), net::detached);
  }

  // Wakes waiting scripts so that they check `stopping` again; the service sets that flag before
  // calling this.
  void interrupt() override { cv_.notify_all(); }

 private:
  // The closing handshake, bounded; then the service's side of the connection is over. Beast does
  // not always finish a read that was pending when the close went out (it can stay parked behind
  // the close), so a read still pending is cancelled and the socket closed: the read ends with an
  // error and the connection's end is recorded.
  net::awaitable<void> close_with(websocket::stream<Next, false>& ws, websocket::close_reason reason) {
    using namespace net::experimental::awaitable_operators;
    // Set before the close goes out, so that the read loop discards messages which arrive during
    // the handshake.
    closing_ = true;
    net::steady_timer bound(ws.get_executor(), std::chrono::seconds(2));
    // Whichever finishes first cancels the other, so a client that never answers the close holds
    // this up for two seconds at most.
    co_await (ws.async_close(reason, use_tuple) || bound.async_wait(use_tuple));
    // The read loop has already logged the end, so there is no pending read to cancel.
    if (ended()) co_return;
    read_cancel_.emit(net::cancellation_type::terminal);
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().close(ec);
  }

  bool silent() const {
    std::lock_guard g(mu_);
    return silenced_;
  }

  bool read_ended() const {
    std::lock_guard g(mu_);
    return read_ended_;
  }

  void end_reading() {
    std::lock_guard g(mu_);
    read_ended_ = true;
  }

  // Called from wait predicates that hold the peer's mutex, which sets the lock order: code
  // holding the service's mutex must not take a peer's.
  bool stopping() const {
    std::lock_guard g(service_.mu);
    return service_.stopping;
  }

  // Stamps the arrival time here, so callers leave it unset. The mutex is released before the
  // wake-up, letting a woken script take it at once.
  void record(Received r) {
    r.at = Clock::now();
    {
      std::lock_guard g(mu_);
      log_.push_back(std::move(r));
    }
    cv_.notify_all();
  }

  // Runs `f` on the socket thread, where the stream may be touched, and waits up to five seconds
  // for it. The promise and the peer are shared with the posted work, so work that runs after the
  // wait has given up still finds both alive. Calling this from the socket thread would block the
  // very thread that has to run `f`.
  template <class F>
  void post_and_wait(F f) {
    auto done = std::make_shared<std::promise<void>>();
    auto fut = done->get_future();
    net::post(ws_.get_executor(), [self = this->shared_from_this(), f, done] {
      f();
      done->set_value();
    });
    fut.wait_for(5s);
  }

  // The coroutine counterpart of post_and_wait(), with the same wait and the same ban on the
  // socket thread. A coroutine lambda reads its captures through its closure, so `f` is held in
  // the spawned closure, which co_spawn keeps until the coroutine ends. A failed write still
  // fulfils the promise, and the caller isn't told of it.
  template <class F>
  void run(F f) {
    auto done = std::make_shared<std::promise<void>>();
    auto fut = done->get_future();
    net::co_spawn(
        ws_.get_executor(),
        [self = this->shared_from_this(), f, done]() -> net::awaitable<void> {
          co_await f(self->ws_);
          done->set_value();
        },
        net::detached);
    fut.wait_for(5s);
  }

  // Logs each message until the connection ends or the peer is silenced. Taking the shared_ptr by
  // value keeps the peer alive for as long as a read may be pending.
  static net::awaitable<void> read_loop(std::shared_ptr<PeerImpl> self) {
    beast::flat_buffer buffer;
    for (;;) {
      if (self->silent()) co_return self->end_reading();
      auto [ec, n] = co_await self->ws_.async_read(buffer, net::bind_cancellation_slot(self->read_cancel_.slot(), use_tuple));
      if (ec && self->silent()) co_return self->end_reading();  // cancelled by silence(): the connection goes on, unread
      if (ec) {
        Received r;
        // A close frame from the client gives a Close entry with its code and reason; any other
        // error, such as a reset or a message over the size limit, gives an End entry with the
        // error text.
        if (ec == websocket::error::closed) {
          r.kind = Received::Kind::Close;
          r.close_code = static_cast<std::uint16_t>(self->ws_.reason().code);
          r.data = std::string(self->ws_.reason().reason.data(), self->ws_.reason().reason.size());
        } else {
          r.kind = Received::Kind::End;
          r.data = ec.message();
        }
        {
          // Both flags are set before the entry is logged, so a script woken by that entry already
          // sees ended() return true.
          std::lock_guard g(self->mu_);
          self->ended_ = true;
          self->read_ended_ = true;
        }
        self->record(std::move(r));
        co_return;
      }
      // Once the service has sent its close it takes nothing more (and Beast's closing handshake
      // reads frames of its own, so the kind of a message read now is not to be trusted).
      if (!self->closing_) {
        const bool text = self->ws_.got_text();
        self->record(Received{text ? Received::Kind::Text : Received::Kind::Binary,
                              beast::buffers_to_string(buffer.data()), 0, {}});
      }
      // async_read appends to the buffer, so without this each message would be logged with all
      // earlier ones in front of it.
      buffer.consume(buffer.size());
    }
  }

  SessionService::Impl& service_;
  // The `false` builds the stream without message compression, so the client's offer of it is not
  // taken up.
  websocket::stream<Next, false> ws_;
  std::string request_;
  std::uint16_t remote_port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Received> log_;
  std::vector<std::string> pongs_;  // payloads, in order; kept out of the log
  std::size_t cursor_ = 0;
  bool ended_ = false;
  bool silenced_ = false;
  bool read_ended_ = false;  // the read loop has returned, for silence()
  bool closing_ = false;  // the service sent its close; used on the service's thread only
  net::cancellation_signal read_cancel_;  // ends a read left pending by the closing handshake
};

// Counts a connection as finished when it ends before its script could start.
struct Finish {
  SessionService::Impl& impl;
  bool armed = true;
  ~Finish() {
    if (!armed) return;
    std::lock_guard g(impl.mu);
    ++impl.finished;
    impl.cv.notify_all();
  }
};

template <class Next>
net::awaitable<void> serve(SessionService::Impl& impl, Next next, Script script) {
  Finish finish{impl};
  std::string head;
  auto [ec, n] = co_await net::async_read_until(next, net::dynamic_buffer(head), "\r\n\r\n", use_tuple);
  if (ec) co_return;
  // The read may take in more than it was asked for; `n` ends just after the blank line, so the
  // stored request is the head alone.
  head.resize(n);
  {
    std::lock_guard g(impl.mu);
    impl.requests.push_back(head);
  }
  if (script.raw_answer) {
    const std::string answer = script.raw_answer(head);
    // An empty answer sends nothing. Together with a socket that is kept open, this gives a client
    // that connects and then waits for a reply.
    if (!answer.empty()) co_await net::async_write(next, net::buffer(answer), use_tuple);
    if (!script.close_after_raw) {
      // Holding the stream keeps the socket open after this coroutine ends; otherwise its
      // destruction on return would close the connection.
      auto keep = std::make_shared<Next>(std::move(next));
      std::lock_guard g(impl.mu);
      impl.held.push_back(keep);
    }
    co_return;
  }
  http::request_parser<http::empty_body> parser;
  beast::error_code pec;
  parser.put(net::buffer(head), pec);
  // A head that doesn't parse as one complete request drops the connection without a reply.
  if (pec || !parser.is_done()) co_return;
  auto peer = std::make_shared<PeerImpl<Next>>(impl, std::move(next), head);
  auto& ws = peer->ws();
  // Beast's handshake and idle timeouts and its own keep-alive pings are all off, so the timing
  // and the pings a client sees come from the script.
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  ws.read_message_max(64 * 1024 * 1024);
  auto [aec] = co_await ws.async_accept(parser.get(), use_tuple);
  if (aec) co_return;
  peer->start();
  std::list<SessionService::Impl::ScriptThread> finished_threads;
  {
    std::lock_guard g(impl.mu);
    // Peers are listed only after a successful upgrade, so an index here counts upgraded
    // connections and can lag behind the number accepted.
    impl.peers.push_back(peer);
    impl.cv.notify_all();
    if (impl.stopping) co_return;  // the service is going away: no new script (Finish counts it)
    finish.armed = false;
    for (auto it = impl.script_threads.begin(); it != impl.script_threads.end();) {
      // The iterator is advanced before the splice, which moves the node into the other list and
      // would take the traversal along with it.
      const auto at = it++;
      if (at->done) finished_threads.splice(finished_threads.end(), impl.script_threads, at);
    }
    // The thread keeps a reference to its slot, which works because list nodes stay put when
    // others are added or when they are spliced away. The mutex is held until the thread is
    // stored, so `done` can't be seen as true on a slot without its thread.
    auto& slot = impl.script_threads.emplace_back();
    slot.thread = std::thread([&impl, &slot, peer, run = std::move(script.run)] {
      if (run) run(*peer);
      std::lock_guard g2(impl.mu);
      ++impl.finished;
      slot.done = true;
      impl.cv.notify_all();
    });
  }
  // A finished script has only its return left to run; joining it here keeps the thread count flat
  // over many connections.
  for (auto& t : finished_threads) t.thread.join();
}

// OpenSSL calls this on the socket thread before it picks a version or cipher. It only records
// what the client offered and lets the handshake go on, so the offer is kept even when the
// handshake then fails.
int client_hello_cb(SSL* ssl, int*, void* arg) {
  auto* impl = static_cast<SessionService::Impl*>(arg);
  TlsHello hello;
  const unsigned char* data = nullptr;
  std::size_t len = SSL_client_hello_get0_ciphers(ssl, &data);
  // Suites are two-byte big-endian numbers: the bytes 0x13 0x01 become 0x1301. The `i + 1 < len`
  // bound ignores an odd last byte.
  for (std::size_t i = 0; i + 1 < len; i += 2) hello.suites.push_back(static_cast<std::uint16_t>(data[i] << 8 | data[i + 1]));
  // Extension 10 lists the supported groups behind a two-byte length, hence the start at 2: the
  // bytes 00 02 00 1d give the single group 0x001d.
  if (SSL_client_hello_get0_ext(ssl, 10, &data, &len) == 1 && len >= 2) {
    for (std::size_t i = 2; i + 1 < len; i += 2) hello.groups.push_back(static_cast<std::uint16_t>(data[i] << 8 | data[i + 1]));
  }
  if (SSL_client_hello_get0_ext(ssl, 0, &data, &len) == 1) {
    hello.sni = true;
    // server_name_list: 2-byte list length, 1-byte type, 2-byte name length, name.
    if (len > 5) hello.sni_name.assign(reinterpret_cast<const char*>(data + 5), len - 5);
  }
  hello.alpn = SSL_client_hello_get0_ext(ssl, 16, &data, &len) == 1;
  std::lock_guard g(impl->mu);
  impl->hello = std::move(hello);
  return SSL_CLIENT_HELLO_SUCCESS;
}

net::awaitable<void> accept_loop(SessionService::Impl& impl) {
  for (;;) {
    auto [ec, socket] = co_await impl.acceptor.async_accept(use_tuple);
    if (ec) co_return;
    beast::error_code nec;
    socket.set_option(tcp::no_delay(true), nec);  // a peer already gone fails this; its connection ends below
    // Taken at accept time, so scripts follow the order of connection, and a failed TLS handshake
    // still uses one up.
    Script script = impl.take_script();
    if (impl.tls) {
      beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *impl.tls);
      net::co_spawn(
          impl.ioc,
          [&impl, stream = std::move(stream), script = std::move(script)]() mutable -> net::awaitable<void> {
            auto [hec] = co_await stream.async_handshake(ssl::stream_base::server, use_tuple);
            if (!hec) {
              std::lock_guard g(impl.mu);
              impl.resumed.push_back(SSL_session_reused(stream.native_handle()) == 1);
            }
            if (hec) {
              std::lock_guard g(impl.mu);
              ++impl.finished;
              impl.cv.notify_all();
              co_return;
            }
            co_await serve(impl, std::move(stream), std::move(script));
          },
          net::detached);
    } else {
      net::co_spawn(impl.ioc, serve(impl, beast::tcp_stream(std::move(socket)), std::move(script)), net::detached);
    }
  }
}

}  // namespace

SessionService::SessionService(ServiceOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  const auto& o = impl_->options;
  if (o.tls) {
    impl_->tls.emplace(ssl::context::tls_server);
    auto& ctx = *impl_->tls;
    ctx.use_certificate_chain(net::buffer(o.cert_pem));
    ctx.use_private_key(net::buffer(o.key_pem), ssl::context::pem);
    // Zero leaves the library's own version limit in place.
    if (o.min_tls != 0) SSL_CTX_set_min_proto_version(ctx.native_handle(), o.min_tls);
    if (o.max_tls != 0) SSL_CTX_set_max_proto_version(ctx.native_handle(), o.max_tls);
    // Protocols before TLS 1.2 rely on SHA-1 signatures, which current OpenSSL refuses above
    // security level 0.
    if (o.min_tls != 0 && o.min_tls < TLS1_2_VERSION) SSL_CTX_set_security_level(ctx.native_handle(), 0);
    // This list governs TLS 1.2 and below; TLS 1.3 suites are configured separately and stay at
    // their defaults.
    if (!o.tls12_ciphers.empty()) SSL_CTX_set_cipher_list(ctx.native_handle(), o.tls12_ciphers.c_str());
    SSL_CTX_set_client_hello_cb(ctx.native_handle(), client_hello_cb, impl_.get());
  }
  // Port 0 lets the system choose a free port, which is read back after the bind, so several
  // services can run side by side.
  const tcp::endpoint ep(o.ipv6 ? net::ip::make_address("::1") : net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // Spawned before the thread starts, because run() returns at once when it has no work; the
  // pending accept keeps it going.
  net::co_spawn(impl_->ioc, accept_loop(*impl_), net::detached);
  impl_->io_thread = std::thread([this] { impl_->ioc.run(); });
}

// The socket thread has to keep running while scripts are joined, since their calls on a peer wait
// for it; only then is it stopped.
SessionService::~SessionService() {
  std::vector<std::shared_ptr<Peer>> peers;
  {
    std::lock_guard g(impl_->mu);
    impl_->stopping = true;
    peers = impl_->peers;
  }
  for (auto& p : peers) p->interrupt();
  // No connection is accepted once the acceptor is closed, and a connection still opening sees
  // `stopping` and starts no script; then every script thread can be joined.
  std::promise<void> closed;
  net::post(impl_->ioc, [this, &closed] {
    beast::error_code ec;
    impl_->acceptor.close(ec);
    closed.set_value();
  });
  closed.get_future().wait();
  for (;;) {
    std::list<Impl::ScriptThread> threads;
    {
      std::lock_guard g(impl_->mu);
      // The list is swapped out so that the joins happen without the mutex, which each script
      // thread needs for its last step.
      threads.swap(impl_->script_threads);
    }
    if (threads.empty()) break;
    for (auto& t : threads) t.thread.join();
  }
  impl_->ioc.stop();
  impl_->io_thread.join();
}

std::string SessionService::url(const std::string& path) const {
  const std::string host = impl_->options.ipv6 ? "[::1]" : "127.0.0.1";
  return std::string(impl_->options.tls ? "wss://" : "ws://") + host + ":" + std::to_string(port_) + path;
}

void SessionService::add(Script script) {
  std::lock_guard g(impl_->mu);
  impl_->scripts.push_back(std::move(script));
}
void SessionService::set_fallback(Script script) {
  std::lock_guard g(impl_->mu);
  impl_->fallback = std::move(script);
}
std::size_t SessionService::connections() const {
  std::lock_guard g(impl_->mu);
  return impl_->accepted;
}
// Waits for finished connections, not merely accepted ones, and returns false if fewer than `n`
// have finished in time.
bool SessionService::wait_connections(std::size_t n, Clock::duration timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->finished >= n; });
}
// Waits up to two seconds for the upgrade, so a test may ask right after starting its client; the
// result is null if that peer doesn't appear.
std::shared_ptr<Peer> SessionService::peer(std::size_t index) const {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait_for(lock, 2s, [&] { return impl_->peers.size() > index; });
  return index < impl_->peers.size() ? impl_->peers[index] : nullptr;
}
std::vector<std::string> SessionService::requests() const {
  std::lock_guard g(impl_->mu);
  return impl_->requests;
}

// Computes the Sec-WebSocket-Accept value for a client's key: the fixed protocol GUID is appended,
// and the SHA-1 digest is encoded as base64. The 20 digest bytes become 28 characters, which with
// the terminating zero fit well within `out`.
std::string websocket_accept(const std::string& key) {
  const std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  unsigned char out[64] = {};
  const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

// The leading line break ties the match to the start of a header line and skips the request line.
// The name is matched with its exact case and one space after the colon; an absent header gives an
// empty string, just as an empty value does.
std::string header_value(const std::string& head, const std::string& name) {
  const std::string needle = "\r\n" + name + ": ";
  const auto at = head.find(needle);
  if (at == std::string::npos) return "";
  const auto from = at + needle.size();
  return head.substr(from, head.find("\r\n", from) - from);
}

std::vector<bool> SessionService::tls_resumed() const {
  std::lock_guard g(impl_->mu);
  return impl_->resumed;
}

std::optional<TlsHello> SessionService::last_hello() const {
  std::lock_guard g(impl_->mu);
  return impl_->hello;
}

}  // namespace vl::testing
