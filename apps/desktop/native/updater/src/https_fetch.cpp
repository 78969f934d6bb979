// One GET over TLS per file, run on the caller's thread; a watch on the injected clock stops it
// when no byte came for too long or the whole fetch took too long.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <array>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "https_target.hpp"
#include "vl/client/tls_context.hpp"
#include "vl/updater/fetch.hpp"
#include "vl/updater/manifest.hpp"

namespace vl::updater {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// Errors come back as the first element of a tuple instead of being thrown, so each step can name
// itself in the refusal.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::uint32_t kHeaderLimit = 16 * 1024;

using Outcome = std::expected<void, std::string>;

Outcome unreachable(std::string_view step, const beast::error_code& ec) {
  return std::unexpected(std::string(kUnreachable) + std::string(step) + ": " + ec.message());
}

Outcome too_large(std::uint64_t limit) { return std::unexpected(std::string(kTooLarge) + std::to_string(limit) + " bytes"); }

// When the last byte came, read by the watch.
class Progress {
 public:
  // The stall time counts from construction, so resolving and connecting are under the limit
  // before a first byte has come.
  Progress(const Clock& clock) : clock_(clock), last_(clock.now()) {}
  // Does not wake the watch. It sleeps to its old deadline and works out the new one: with a stall
  // of 30 s and a byte at 20 s, it wakes at 30 s and sleeps on until 50 s.
  void moved() {
    std::lock_guard lock(mu_);
    last_ = clock_.now();
  }
  // Takes no lock itself, since the watch already holds mu() when it asks and std::mutex cannot be
  // locked twice by one thread.
  Instant last() const { return last_; }  // under mu()
  std::mutex& mu() { return mu_; }

 private:
  const Clock& clock_;
  std::mutex mu_;
  Instant last_;
};

// The target and limits are taken by value because the coroutine first runs inside io.run(). The
// sink, the progress and the TLS context are references and must outlive the loop.
net::awaitable<Outcome> fetch(HttpsTarget target, ssl::context& tls, FetchLimits limits, const PieceSink& sink,
                              Progress& progress) {
  auto executor = co_await net::this_coro::executor;
  tcp::resolver::results_type addresses;
  if (target.ip_literal) {
    beast::error_code ec;
    auto address = net::ip::make_address(target.host, ec);
    if (ec) co_return unreachable("address", ec);
    // A numeric address skips the resolver but is put in the same result type, so both branches
    // share one connect.
    addresses = tcp::resolver::results_type::create(tcp::endpoint(address, target.port), target.host,
                                                    std::to_string(target.port));
  } else {
    tcp::resolver resolver(executor);
    auto [ec, found] = co_await resolver.async_resolve(target.host, std::to_string(target.port), use_tuple);
    if (ec) co_return unreachable("resolve", ec);
    addresses = std::move(found);
  }
  progress.moved();

  beast::ssl_stream<beast::tcp_stream> stream(executor, tls);
  if (auto [ec, at] = co_await beast::get_lowest_layer(stream).async_connect(addresses, use_tuple); ec) {
    co_return unreachable("connect", ec);
  }
  progress.moved();
  SSL* native = stream.native_handle();
  // The peer check and the expected name must be set before the handshake, which is where the
  // certificate is judged against them.
  SSL_set_verify(native, SSL_VERIFY_PEER, nullptr);
  if (target.ip_literal) {
    // An address is matched against the certificate's IP entries. No server name is sent, as that
    // TLS extension carries only DNS names.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), target.host.c_str());
  } else {
    SSL_ctrl(native, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(target.host.c_str()));
    // A wildcard must fill a whole label: "*" as the first label still matches, "f*" does not.
    SSL_set_hostflags(native, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(native, target.host.c_str());
  }
  if (auto [ec] = co_await stream.async_handshake(ssl::stream_base::client, use_tuple); ec) co_return unreachable("TLS", ec);
  progress.moved();

  http::request<http::empty_body> request(http::verb::get, target.path, 11);
  request.set(http::field::host, target.host_header);
  request.set(http::field::user_agent, "Velmora");
  if (auto [ec, n] = co_await http::async_write(stream, request, use_tuple); ec) co_return unreachable("request", ec);

  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.header_limit(kHeaderLimit);
  // The parser counts the body against this limit, whether or not a length was declared.
  parser.body_limit(limits.max_bytes);
  if (auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_tuple); ec) {
    // A declared length over the limit is refused with the head.
    co_return ec == http::error::body_limit ? too_large(limits.max_bytes) : unreachable("answer", ec);
  }
  progress.moved();
  // Redirects are not followed: a 302 ends here as "the update server answered 302".
  if (parser.get().result() != http::status::ok) {
    co_return std::unexpected(std::string(kServerAnswered) + std::to_string(parser.get().result_int()));
  }

  // Lives in the coroutine's frame and is reused for each read, so the span given to the sink is
  // good only during that call.
  std::array<std::uint8_t, kPiece> piece;
  while (!parser.is_done()) {
    // The parser moves this pointer and lowers the size as it writes, so both are set again before
    // each read.
    parser.get().body().data = piece.data();
    parser.get().body().size = piece.size();
    // Some bytes at a time, so every piece that arrives counts as progress.
    auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, use_tuple);
    // A chunked body has no declared total and can meet the limit here, after earlier pieces went
    // to the sink. Whatever the sink has gathered counts only once get() succeeds.
    if (ec == http::error::body_limit) co_return too_large(limits.max_bytes);
    // need_buffer only says that the piece is full while more body may follow; the next turn
    // offers an empty one.
    if (ec && ec != http::error::need_buffer) co_return unreachable("download", ec);
    // The size now holds the room left: 65536 offered and 60000 left means 5536 bytes came. It can
    // be zero when only framing was read.
    const std::size_t got = piece.size() - parser.get().body().size;
    progress.moved();
    if (got > 0) sink(std::span<const std::uint8_t>(piece.data(), got));
  }
  co_return Outcome{};
}

class HttpsFetcher final : public Fetcher {
 public:
  HttpsFetcher(client::SharedTls tls, const Clock& clock) : tls_(std::move(tls)), clock_(clock) {}

  Outcome get(std::string_view url, const FetchLimits& limits, const PieceSink& sink) override {
    auto target = read_https_target(url);
    if (!target) return std::unexpected(std::string(kNotHttps) + std::string(url));

    // Declared before the loop: a fetch stopped halfway is destroyed with the loop.
    Progress progress(clock_);
    // Stays empty until the fetch ends by itself, which is how a stopped fetch is told from a
    // finished one below.
    std::optional<Outcome> outcome;
    net::io_context io;
    net::co_spawn(io, fetch(std::move(*target), client::tls_context(*tls_), limits, sink, progress),
                  [&](std::exception_ptr failed, Outcome result) {
                    // An exception from the fetch, the sink's included, becomes a refusal here
                    // instead of leaving io.run().
                    outcome = failed ? Outcome(std::unexpected(std::string(kUnreachable) + "failure")) : std::move(result);
                  });

    // The watch ends the loop at the first deadline that passes; the fetch's frame then goes
    // with the loop, which closes its socket.
    std::condition_variable_any wake;
    // Shared with the watch under progress.mu(), the mutex it also waits with.
    bool done = false;
    std::optional<std::string_view> expired;
    const Instant began = clock_.now();
    std::thread watch([&] {
      std::unique_lock lock(progress.mu());
      while (!done) {
        const Instant stall = progress.last() + limits.stall, total = began + limits.total;
        const Instant now = clock_.now();
        // The total is looked at first, so when both deadlines have passed the refusal is
        // kTooSlow.
        if (now >= total || now >= stall) {
          expired = now >= total ? kTooSlow : kStalled;
          // Also works if the loop has not started yet: a stopped io_context makes run() return at
          // once.
          io.stop();
          return;
        }
        clock_.wait_until(lock, wake, std::min(stall, total));
      }
    });
    io.run();
    {
      // Setting done under the mutex keeps the wake-up from falling between the watch's test of
      // done and its wait, which would hold join() until the next deadline.
      std::lock_guard lock(progress.mu());
      done = true;
    }
    wake.notify_all();
    watch.join();
    // The watch has been joined, so expired can be read without the lock. A result that came just
    // before the deadline is kept.
    if (expired && !outcome) return std::unexpected(std::string(*expired));
    if (!outcome) return std::unexpected(std::string(kUnreachable) + "stopped");
    return std::move(*outcome);
  }

 private:
  client::SharedTls tls_;
  // Held by reference, so the clock must outlive the fetcher.
  const Clock& clock_;
};

}  // namespace

std::unique_ptr<Fetcher> https_fetcher(client::SharedTls tls, const Clock& clock) {
  return std::make_unique<HttpsFetcher>(std::move(tls), clock);
}

}  // namespace vl::updater
