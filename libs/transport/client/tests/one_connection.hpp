#pragma once
// Runs one connection attempt of the session client on an io_context of its own, for tests that
// drive a connection by hand (below the session task).

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "connection.hpp"
#include "harness.hpp"

namespace vl::client::test {

using Attempt = std::expected<std::shared_ptr<Connection>, std::string>;

// Connects to `url` within the test configuration's connect limit (10 s: only a stall of that
// length fails it) and hands the result to `use`, which runs on the connection's strand; returns
// once everything the two started has ended.
inline void with_connection(const std::string& url, const SharedTls& tls,
                            const std::function<boost::asio::awaitable<void>(Attempt, Strand)>& use) {
  namespace net = boost::asio;
  const TransportConfig config = fast_config(url);
  net::io_context ioc;
  auto strand = net::make_strand(ioc.get_executor());
  net::co_spawn(
      strand,
      [&]() -> net::awaitable<void> {
        co_await use(co_await connect(config, tls, false, std::chrono::steady_clock::now() + config.connect_timeout, strand), strand);
      },
      net::detached);
  ioc.run();
}

}  // namespace vl::client::test
