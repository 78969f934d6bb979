#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <atomic>
#include <future>
#include <list>

#include "vl/testing/session_service.hpp"

namespace vl::testing {

namespace net = boost::asio;
using tcp = net::ip::tcp;
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

struct FaultProxy::Impl {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::uint16_t target = 0;
  std::thread thread;
  std::atomic<Mode> mode{Mode::Pass};
  std::atomic<std::size_t> rate{0};  // bytes a second each way; 0 for no limit
  struct Link {
    tcp::socket client, server;
    std::optional<std::size_t> cut_budget;  // client bytes still let through
    bool swallow = false;                   // bytes are read and dropped, both ways
    bool closed = false;
    std::uint16_t port = 0;  // of the socket towards the service: the port the service sees
    explicit Link(net::io_context& ioc) : client(ioc), server(ioc) {}
    void close(bool hard) {
      if (closed) return;
      closed = true;
      boost::system::error_code ec;
      if (hard) {
        client.set_option(net::socket_base::linger(true, 0), ec);
        server.set_option(net::socket_base::linger(true, 0), ec);
      }
      client.close(ec);
      server.close(ec);
    }
  };
  std::list<std::shared_ptr<Link>> links;
  std::atomic<std::size_t> count{0};

  net::awaitable<void> pump(std::shared_ptr<Link> link, bool from_client) {
    tcp::socket& in = from_client ? link->client : link->server;
    tcp::socket& out = from_client ? link->server : link->client;
    std::array<char, 16384> buf{};
    net::steady_timer hold(ioc);
    auto paced = std::chrono::steady_clock::now();
    for (;;) {
      auto [ec, n] = co_await in.async_read_some(net::buffer(buf), use_tuple);
      if (ec) break;
      // A black hole keeps both sockets open but moves nothing on.
      while (mode.load() == Mode::BlackHole && !link->closed) {
        hold.expires_after(std::chrono::milliseconds(5));
        co_await hold.async_wait(use_tuple);
      }
      if (link->closed) break;
      if (link->swallow) continue;  // still reading, so that either side's end is seen
      // A cut armed while this write is under way counts from the next read on.
      const bool limited = from_client && link->cut_budget.has_value();
      const std::size_t pass = limited ? std::min(n, *link->cut_budget) : n;
      if (pass > 0) {
        auto [wec, w] = co_await net::async_write(out, net::buffer(buf.data(), pass), use_tuple);
        if (wec) break;
        // A throttled link reads on only when the bytes moved so far fit its rate.
        if (const std::size_t limit = rate.load(); limit > 0) {
          const auto now = std::chrono::steady_clock::now();
          paced = std::max(paced, now) + std::chrono::nanoseconds(pass * 1'000'000'000ull / limit);
          hold.expires_at(paced);
          co_await hold.async_wait(use_tuple);
        }
      }
      if (limited && link->cut_budget) {
        *link->cut_budget -= std::min(pass, *link->cut_budget);
        if (*link->cut_budget == 0) break;
      }
    }
    link->close(false);
    links.remove(link);
  }

  net::awaitable<void> accept_loop() {
    for (;;) {
      auto link = std::make_shared<Link>(ioc);
      auto [ec] = co_await acceptor.async_accept(link->client, use_tuple);
      if (ec) co_return;
      auto [cec] = co_await link->server.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), target), use_tuple);
      if (cec) {
        link->close(false);
        continue;
      }
      // Small frames pass at once, as they would without the relay in between.
      boost::system::error_code nec;
      link->port = link->server.local_endpoint(nec).port();
      link->client.set_option(tcp::no_delay(true), nec);
      link->server.set_option(tcp::no_delay(true), nec);
      links.push_back(link);
      ++count;
      net::co_spawn(ioc, pump(link, true), net::detached);
      net::co_spawn(ioc, pump(link, false), net::detached);
    }
  }
};

FaultProxy::FaultProxy(std::uint16_t target_port) : impl_(std::make_unique<Impl>()) {
  impl_->target = target_port;
  const tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  net::co_spawn(impl_->ioc, impl_->accept_loop(), net::detached);
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

FaultProxy::~FaultProxy() {
  // Both sides see their connections end before the relay stops.
  std::promise<void> closed;
  net::post(impl_->ioc, [this, &closed] {
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
    for (auto& l : impl_->links) l->close(false);
    closed.set_value();
  });
  closed.get_future().wait();
  impl_->ioc.stop();
  impl_->thread.join();
}

void FaultProxy::set_mode(Mode mode) { impl_->mode = mode; }

void FaultProxy::throttle(std::size_t bytes_per_second) { impl_->rate = bytes_per_second; }

void FaultProxy::cut_after(std::uint16_t port, std::size_t bytes) {
  net::post(impl_->ioc, [this, port, bytes] {
    for (auto& l : impl_->links)
      if (!l->closed && l->port == port) l->cut_budget = bytes;
  });
}

void FaultProxy::silence(std::uint16_t port) {
  std::promise<void> done;
  net::post(impl_->ioc, [this, port, &done] {
    for (auto& l : impl_->links)
      if (l->port == port) l->swallow = true;
    done.set_value();
  });
  done.get_future().wait();
}

void FaultProxy::reset_all() {
  net::post(impl_->ioc, [this] {
    for (auto& l : impl_->links) l->close(true);
    impl_->links.clear();
  });
}

std::size_t FaultProxy::connections() const { return impl_->count; }

}  // namespace vl::testing
