// One connection attempt, straight through: the address, resolving, TCP, TLS, the upgrade.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "tls_config.hpp"
#include "ws_connection.hpp"

namespace vl::client {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using namespace net::experimental::awaitable_operators;

namespace {

// Errors come back as values in a tuple instead of being thrown, so each step can word its own
// failure.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
using Attempt = std::expected<std::shared_ptr<Connection>, std::string>;

// A literal address becomes a one-entry result without a lookup. A name is looked up in a race
// against a timer, since the resolver has no deadline of its own.
net::awaitable<std::expected<tcp::resolver::results_type, std::string>> resolve(const UpgradeTarget& target,
                                                                                Instant deadline, Strand strand) {
  const std::string port = std::to_string(target.port);
  if (target.ip_literal) {
    co_return tcp::resolver::results_type::create(tcp::endpoint(net::ip::make_address(target.host), target.port),
                                                  target.host, port);
  }
  tcp::resolver resolver(strand);
  net::steady_timer timer(strand, deadline);
  // The first operation to finish cancels the other. Because errors are plain values here, a
  // failed lookup also wins the race and is reported at once instead of waiting for the timer;
  // index 1 means the timer came first.
  auto result = co_await (resolver.async_resolve(target.host, port, use_tuple) || timer.async_wait(use_tuple));
  if (result.index() == 1) co_return std::unexpected(std::string("connect: timed out"));
  auto [rec, results] = std::get<0>(std::move(result));
  if (rec) co_return std::unexpected("resolve: " + socket_words(rec));
  if (results.empty()) co_return std::unexpected(std::string("resolve: no address"));
  co_return results;
}

// The server name and the certificate check for one TLS handshake.
void name_the_server(SSL* native, const UpgradeTarget& target) {
  SSL_set_verify(native, SSL_VERIFY_PEER, nullptr);
  if (target.ip_literal) {
    // An address is matched against the certificate's IP entries. No server name is sent, because
    // that TLS extension carries host names only.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), target.host.c_str());
    return;
  }
  SSL_ctrl(native, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(target.host.c_str()));
  SSL_set_hostflags(native, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // Peer verification alone checks the certificate chain; this ties the certificate to the host
  // being called.
  SSL_set1_host(native, target.host.c_str());
}

// Takes a fresh connection through TCP, TLS where present, and the upgrade. The references must
// stay valid until it finishes, which holds because connect awaits it with both objects in its own
// frame.
template <class Conn>
net::awaitable<Attempt> open(std::shared_ptr<Conn> conn, const UpgradeTarget& target,
                             const tcp::resolver::results_type& addresses, Instant deadline) {
  conn->peer = target.host + ":" + std::to_string(target.port);
  auto& layer = beast::get_lowest_layer(conn->ws);
  // One absolute deadline on the lowest layer covers the connect, the handshake and the upgrade
  // together, so a slow step leaves less time for the next.
  layer.expires_at(deadline);
  auto [cec, endpoint] = co_await layer.async_connect(addresses, use_tuple);
  if (cec) co_return std::unexpected("connect: " + error_text(cec));
  beast::error_code oec;
  layer.socket().set_option(tcp::no_delay(true), oec);
  if (oec) co_return std::unexpected("connect: " + error_text(oec));
  auto& transport = conn->ws.next_layer().next_layer();
  // Decided at compile time, since a bare tcp_stream has no native TLS handle and this block would
  // not compile for it.
  if constexpr (!std::is_same_v<std::decay_t<decltype(transport)>, beast::tcp_stream>) {
    name_the_server(transport.native_handle(), target);
    // Name, verification and resumption must be set before the handshake starts, and peer must
    // already be filled in because it is passed along here.
    conn->tls->resume(transport.native_handle(), conn->peer);
    auto [hec] = co_await transport.async_handshake(ssl::stream_base::client, use_tuple);
    if (hec) co_return std::unexpected("TLS: " + error_text(hec));
  }
  if (auto failed = co_await conn->upgrade(target)) co_return std::unexpected(std::move(*failed));
  // Without this the attempt's deadline would stay armed and cut off the connection after it went
  // live.
  layer.expires_never();
  co_return std::shared_ptr<Connection>(std::move(conn));
}

}  // namespace

// The target is read and validated before any network work, so a bad address or header fails at
// once. The two branches differ just in the stream type; open does the rest for both.
net::awaitable<Attempt> connect(const TransportConfig& config, const SharedTls& tls, bool with_headers,
                                Instant deadline, Strand strand) {
  auto target = read_upgrade_target(config, with_headers);
  if (!target) co_return std::unexpected(std::move(target.error()));
  auto addresses = co_await resolve(*target, deadline, strand);
  if (!addresses) co_return std::unexpected(std::move(addresses.error()));
  if (target->tls) {
    using Tls = WsConnection<beast::ssl_stream<beast::tcp_stream>>;
    auto conn = std::make_shared<Tls>(strand, tls->context());
    conn->tls = tls;
    co_return co_await open(std::move(conn), *target, *addresses, deadline);
  }
  using Plain = WsConnection<beast::tcp_stream>;
  co_return co_await open(std::make_shared<Plain>(strand), *target, *addresses, deadline);
}

}  // namespace vl::client
