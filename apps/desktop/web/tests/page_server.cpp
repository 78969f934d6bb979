// Serves the embedded pages over HTTP on loopback, as the shell's asset handler does: the real
// asset table, the configured policy and its completion per page. For the browser test only.
//
//   vl_page_server     prints "port N" once listening on 127.0.0.1:N, then serves until killed

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include <vl/assets/web.hpp>
#include <vl/config/context.hpp>

namespace {

// A send may take only part of the data, so the loop drops what went and sends the rest.
// MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
// process.
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Runs on a thread of its own and owns fd, closing it on both ways out. It answers one request per
// connection.
void answer(int fd, const vl::config::AssetTable& table, const std::string& policy) {
  // The limit holds for each recv, so a connection that sends nothing is closed after five
  // seconds.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  const std::size_t method_end = request.find(' ');
  // With no space at all, npos + 1 wraps to 0 and this search also finds nothing.
  const std::size_t target_end = request.find(' ', method_end + 1);
  if (method_end == std::string::npos || target_end == std::string::npos) {
    ::close(fd);
    return;
  }
  // For "GET /a.html?x=1 HTTP/1.1" the spaces are at 3 and 15, which gives "/a.html?x=1", then
  // "/a.html" once the query is cut.
  std::string path = request.substr(method_end + 1, target_end - method_end - 1);
  path = path.substr(0, path.find_first_of("?#"));

  std::string response;
  // As the shell does for the script it injects into every page.
  const auto nonce = vl::config::make_nonce();
  // A failed nonce ends in the same 404 as a path that is not served.
  const auto served = nonce ? vl::config::serve(table, path, policy, {{*nonce}, {}}) : std::nullopt;
  if (!served) {
    response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  } else {
    response = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(served->mime) +
               "\r\nContent-Length: " + std::to_string(served->body.size()) +
               "\r\nCache-Control: no-store\r\nConnection: close\r\n";
    if (served->policy) response += "Content-Security-Policy: " + *served->policy + "\r\n";
    response += "\r\n";
    response.append(served->body.begin(), served->body.end());
  }
  send_all(fd, response);
  ::close(fd);
}

}  // namespace

int main() {
  auto context = vl::config::context_entry(vl::assets::web());
  if (!context) {
    std::fprintf(stderr, "vl_page_server: %s\n", context.error().c_str());
    return 1;
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the kernel picks a free one and getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("vl_page_server");
    return 1;
  }
  std::printf("port %d\n", ntohs(address.sin_port));
  // Stdout to a pipe is fully buffered, so without the flush a waiting parent would not see the
  // port.
  std::fflush(stdout);
  const vl::config::AssetTable& table = *context->assets;
  const std::string& policy = context->config.csp;
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    // std::thread copies its arguments; cref shares the table and policy, which live in main's
    // context while the loop runs.
    std::thread(answer, fd, std::cref(table), std::cref(policy)).detach();
  }
}
