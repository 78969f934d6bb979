/*
 * Serves files held in memory over HTTPS on loopback. One thread runs the accept loop, and each
 * connection gets a thread of its own that does a blocking handshake, reads one request, writes
 * one answer and ends. The mutex guards what these threads share with the test's calls: the files,
 * the counters, the lists of threads and sockets, and the ending flag. The destructor relies on
 * that flag and on the socket list to get blocked threads moving before it joins them.
 */
#include "vl/testing/https_files.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <list>
#include <thread>

namespace vl::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

struct HttpsFiles::Impl {
  net::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread accepting;

  mutable std::mutex mu;
  std::condition_variable ending_cv;
  bool ending = false;
  // The transparent comparator lets requests() look up a string_view without building a string.
  std::map<std::string, Served, std::less<>> files;
  std::map<std::string, std::size_t, std::less<>> asked;
  std::size_t stalled = 0;
  std::list<std::thread> connections;
  std::list<tcp::socket*> open;  // sockets of running connections, shut down at the end

  // Each accepted connection arms the next accept. Once ending is set or the acceptor is closed,
  // nothing is armed again, so run() is out of work and its thread returns.
  void accept() {
    acceptor.async_accept([this](const beast::error_code& ec, tcp::socket socket) {
      if (ec) return;
      std::lock_guard lock(mu);
      if (ending) return;
      connections.emplace_back([this, s = std::move(socket)]() mutable { answer(std::move(s)); });
      accept();
    });
  }

  void answer(tcp::socket socket) {
    {
      std::lock_guard lock(mu);
      // A thread that gets here after the destructor walked the open list would never have its
      // socket shut down, so it leaves before it blocks.
      if (ending) return;
      open.push_back(&socket);
    }
    ssl::stream<tcp::socket&> stream(socket, tls);
    beast::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    if (!ec) http::read(stream, buffer, request, ec);
    if (!ec) respond(stream, std::string(request.target()));
    // The pointer leaves the list before the socket is destroyed, so the destructor can't reach a
    // dead one.
    std::lock_guard lock(mu);
    open.remove(&socket);
  }

  void respond(ssl::stream<tcp::socket&>& stream, const std::string& path) {
    std::optional<Served> file;
    {
      std::lock_guard lock(mu);
      ++asked[path];
      // Works on a copy, so that no lock is held while writing and serve() may replace the entry
      // meanwhile.
      if (auto it = files.find(path); it != files.end()) file = it->second;
    }
    if (!file) file = Served("not here", 404);
    // With a body of 10 bytes and stall_after 4, 4 bytes go out while the head still announces 10,
    // unless declared_length says otherwise.
    const std::size_t sent = std::min(file->body.size(), file->stall_after.value_or(file->body.size()));
    std::string head = "HTTP/1.1 " + std::to_string(file->status) + " X\r\nContent-Length: " +
                       std::to_string(file->declared_length.value_or(file->body.size())) + "\r\nConnection: close\r\n\r\n";
    beast::error_code ec;
    net::write(stream, net::buffer(head), ec);
    if (!ec) net::write(stream, net::buffer(file->body.data(), sent), ec);
    if (ec) return;
    // Counted only after the partial body was written. The wait gives up the mutex and holds the
    // connection open until the destructor.
    if (file->stall_after) {
      std::unique_lock lock(mu);
      ++stalled;
      ending_cv.wait(lock, [&] { return ending; });
      return;
    }
    stream.shutdown(ec);
  }
};

HttpsFiles::HttpsFiles(const KeyPair& leaf) : impl_(std::make_unique<Impl>()) {
  impl_->tls.use_certificate_chain(net::buffer(leaf.cert_pem));
  impl_->tls.use_private_key(net::buffer(leaf.key_pem), ssl::context::pem);
  const tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Queued before the thread starts, as run() returns at once when it has no work.
  impl_->accept();
  impl_->accepting = std::thread([this] { impl_->io.run(); });
}

HttpsFiles::~HttpsFiles() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->ending = true;
    // A connection blocked in a read ends with its socket shut down.
    for (auto* socket : impl_->open) {
      boost::system::error_code ignored;
      socket->shutdown(tcp::socket::shutdown_both, ignored);
    }
  }
  impl_->ending_cv.notify_all();
  net::post(impl_->io, [this] { impl_->acceptor.close(); });
  // The accept handler adds to connections, so its thread must be gone before the list is walked
  // without the lock.
  impl_->accepting.join();
  for (auto& t : impl_->connections) t.join();
}

void HttpsFiles::serve(std::string path, Served file) {
  std::lock_guard lock(impl_->mu);
  impl_->files[std::move(path)] = std::move(file);
}

std::string HttpsFiles::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

// Counts requests for paths that were not served too, since these are noted before the lookup.
std::size_t HttpsFiles::requests(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->asked.find(path);
  return it == impl_->asked.end() ? 0 : it->second;
}

std::size_t HttpsFiles::stalled() const {
  std::lock_guard lock(impl_->mu);
  return impl_->stalled;
}

}  // namespace vl::testing
