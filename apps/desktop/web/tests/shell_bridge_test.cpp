// The pages' bridge in the real program: the program as start-up assembles it, on the GTK backend
// under a private Xvfb, with two windows showing a page under the program's policy whose script is
// the pages' own bridge (tests/support/shell-bridge.ts, bundled by the build). The pages call
// commands and hear events through WebKitGTK's script-message transport.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "vl/app/run.hpp"
#include "vl/assets/web.hpp"
#include "vl/shell/gtk.hpp"
#include "vl/shell/xvfb.hpp"
#include "vl/testing/private_bus.hpp"

namespace {

using namespace std::chrono_literals;

constexpr const char* kPage = R"HTML(<!doctype html>
<html lang="en"><head><title>Velmora</title><script type="module" src="/bridge.js"></script></head>
<body><div id="root"></div></body></html>)HTML";

std::string bridge_script() {
  std::ifstream in(VL_SHELL_BRIDGE_JS);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program's pages, plus the bridge page under the main page's policy.
class BridgePages final : public vl::shell::PageSource {
 public:
  BridgePages(std::shared_ptr<const vl::shell::PageSource> real, std::string script)
      : real_(std::move(real)), script_(std::move(script)) {}
  std::optional<vl::shell::PageResponse> serve(std::string_view path) const override {
    if (path == "/bridge.js") return vl::shell::PageResponse{"text/javascript", script_, std::nullopt};
    if (path == "/bridge.html") return vl::shell::PageResponse{"text/html", kPage, real_->serve("/index.html")->csp};
    return real_->serve(path);
  }

 private:
  std::shared_ptr<const vl::shell::PageSource> real_;
  std::string script_;
};

// An HTTP service on loopback that answers GET /v1/home as the stand-in service does (with CORS),
// and 404 to anything else. It serves every connection that comes, side by side, until the test
// ends, so a connection that never carries a request cannot hold up the page's own.
class LoopbackService {
 public:
  LoopbackService() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::pipe2(stop_, O_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackService() {
    ::write(stop_[1], "x", 1);
    thread_.join();
    ::close(fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  int port() const { return port_; }
  // What each connection sent, in the order they ended (a connection that sent nothing: "").
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  struct Client {
    int fd;
    std::string in;
  };

  void serve() {
    std::vector<Client> clients;
    for (;;) {
      std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
      for (const auto& c : clients) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) break;
      for (std::size_t i = clients.size(); i-- > 0;) {
        if (fds[i + 2].revents == 0) continue;
        Client& c = clients[i];
        char buffer[4096];
        const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (got > 0) c.in.append(buffer, static_cast<std::size_t>(got));
        const bool whole = c.in.find("\r\n\r\n") != std::string::npos;
        if (got > 0 && !whole) continue;
        if (whole) answer(c);
        ::close(c.fd);
        record(std::move(c.in));
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (fds[1].revents & POLLIN) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) clients.push_back({client, {}});
      }
    }
    for (auto& c : clients) {
      ::close(c.fd);
      record(std::move(c.in));
    }
  }

  static void answer(const Client& c) {
    const std::string text =
        c.in.starts_with("GET /v1/home ")
            ? "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: application/json\r\n"
              "Content-Length: 13\r\nConnection: close\r\n\r\n{\"home\":true}"
            : "HTTP/1.1 404 Not Found\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(c.fd, text.data(), text.size(), MSG_NOSIGNAL);
  }

  void record(std::string request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }

  int fd_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The service's connections, for a failure message.
std::string described(const std::vector<std::string>& requests) {
  std::string text = std::to_string(requests.size()) + " connection(s):";
  for (const auto& r : requests) text += " [" + r.substr(0, r.find("\r\n")) + "]";
  return text;
}

// A connection to the service that sends nothing and stays open until it goes.
class IdleConnection {
 public:
  explicit IdleConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~IdleConnection() { ::close(fd_); }
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;
  bool connected() const { return connected_; }

 private:
  int fd_;
  bool connected_ = false;
};

bool has(const std::vector<std::string>& reports, std::string_view text) {
  for (const auto& r : reports) {
    if (r.find(text) != std::string::npos) return true;
  }
  return false;
}

// The main page's last report: everything it saw (a report of a step that never ended starts
// {"window":"main","stuck":...} instead).
const std::string* finished(const std::vector<std::string>& reports) {
  for (const auto& r : reports) {
    if (r.starts_with(R"({"window":"main","os")")) return &r;
  }
  return nullptr;
}

TEST(PagesBridge, CallsCommandsAndHearsEventsAcrossTwoWindowsThroughWebKitGtk) {
  const std::string script = bridge_script();
  ASSERT_FALSE(script.empty()) << "no bundle at " << VL_SHELL_BRIDGE_JS;
  auto x = vl::shell::testing::Xvfb::start();
  ASSERT_TRUE(x) << x.error();
  // The device settings live in the desktop's keyring: one of the test's own on a private bus.
  vl::testing::PrivateBus bus;
  ASSERT_TRUE(bus.running());
  vl::testing::Keyring keyring(bus);
  ASSERT_TRUE(keyring.running());
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  auto opened = vl::shell::gtk::GtkBackend::open();
  ASSERT_TRUE(opened) << opened.error();
  vl::shell::gtk::GtkBackend* gtk = opened->get();
  auto context = vl::config::context_entry(vl::assets::web());
  ASSERT_TRUE(context) << context.error();
  vl::shell::ShellContext ctx = vl::app::shell_context(std::move(*context));
  ctx.pages = std::make_shared<BridgePages>(ctx.pages, script);
  LoopbackService service;
  // A connection that carries no request is there before the page's (the service once took the
  // first connection for the page's and never answered the page).
  IdleConnection idle(service.port());
  ASSERT_TRUE(idle.connected());
  ctx.config.windows.at(0).page = "bridge.html?role=main&port=" + std::to_string(service.port());
  auto built = vl::app::assemble(vl::app::linux_platform()).build(std::move(*opened), std::move(ctx));
  ASSERT_TRUE(built) << built.error();
  vl::shell::App app = *built;

  std::vector<std::string> reports;
  app.listen("test://report", [&](const std::string& payload) { reports.push_back(payload); });
  ASSERT_TRUE(gtk->run_until([&] { return has(reports, R"("listening":true)"); }, 90s)) << "the main page never started";
  vl::shell::WindowSpec second;
  second.label = "freeze";
  second.page = "bridge.html?role=second";
  ASSERT_TRUE(app.create_window(second));
  ASSERT_TRUE(gtk->run_until([&] { return finished(reports) != nullptr; }, 90s))
      << "the main page never finished: " << (reports.empty() ? "" : reports.back()) << "; the service had "
      << described(service.requests());
  ASSERT_TRUE(gtk->run_until([&] { return has(reports, R"("view")"); }, 20s)) << "the second window heard nothing";
  EXPECT_TRUE(has(reports, R"({"window":"freeze","view":{"name":"Ada","asked":"What is an eigenvalue?"}})"));
  const std::string main = *finished(reports);
  EXPECT_NE(main.find(R"("os":"windows","smoke":null,"version":"0.1.33","microphones":[])"), std::string::npos) << main;
  EXPECT_NE(main.find(R"("mailto":"not a web link","shown":"shown")"), std::string::npos) << main;
  // What the window system says of the fresh window under Xvfb varies; that it answered is the point.
  EXPECT_NE(main.find(R"("presence":{"visible":)"), std::string::npos) << main;
  EXPECT_NE(main.find(R"("suggest":"no lecture is recording")"), std::string::npos) << main;
  EXPECT_NE(main.find(R"("loopback":{"home":true})"), std::string::npos) << main;
  const auto requests = service.requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const std::string& r) { return r.starts_with("GET /v1/home HTTP/1.1\r\n"); }),
            1)
      << described(requests);
  // The record goes round the secure store, and the second window hears the change.
  EXPECT_NE(main.find(R"("settings":0.5)"), std::string::npos) << main;
  EXPECT_TRUE(gtk->run_until([&] { return has(reports, R"({"window":"freeze","islandAt":0.5})"); }, 20s));
  EXPECT_TRUE(*app.window("main")->is_visible());
  app.shutdown();
}

}  // namespace
