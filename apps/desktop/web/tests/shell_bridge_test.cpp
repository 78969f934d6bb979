// The pages' bridge in the real program: the program as start-up assembles it, on the GTK backend
// under a private Xvfb, with two windows showing a page under the program's policy whose script is
// the pages' own bridge (tests/support/shell-bridge.ts, bundled by the build). The pages call
// commands and hear events through WebKitGTK's script-message transport.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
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

// A one-request HTTP service on loopback that answers as the stand-in service does (with CORS).
class LoopbackService {
 public:
  LoopbackService() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buffer[4096];
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got > 0) request_.assign(buffer, static_cast<std::size_t>(got));
      const std::string answer =
          "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: application/json\r\n"
          "Content-Length: 13\r\nConnection: close\r\n\r\n{\"home\":true}";
      ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(client);
    });
  }
  ~LoopbackService() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // Read only after the page reported, which it does after the answer.
  const std::string& request() const { return request_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::string request_;
  std::thread thread_;
};

bool has(const std::vector<std::string>& reports, std::string_view text) {
  for (const auto& r : reports) {
    if (r.find(text) != std::string::npos) return true;
  }
  return false;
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
  ASSERT_TRUE(gtk->run_until([&] { return has(reports, R"("smoke")"); }, 90s))
      << "the main page never finished: " << (reports.empty() ? "" : reports.back());
  ASSERT_TRUE(gtk->run_until([&] { return has(reports, R"("view")"); }, 20s)) << "the second window heard nothing";
  EXPECT_TRUE(has(reports, R"({"window":"freeze","view":{"name":"Ada","asked":"What is an eigenvalue?"}})"));
  std::string main;
  for (const auto& r : reports) {
    if (r.find(R"("window":"main","os")") != std::string::npos) main = r;
  }
  EXPECT_NE(main.find(R"("os":"windows","smoke":null,"version":"0.1.33","microphones":[])"), std::string::npos) << main;
  EXPECT_NE(main.find(R"("mailto":"not a web link","shown":"shown")"), std::string::npos) << main;
  // What the window system says of the fresh window under Xvfb varies; that it answered is the point.
  EXPECT_NE(main.find(R"("presence":{"visible":)"), std::string::npos) << main;
  EXPECT_NE(main.find(R"("suggest":"no lecture is recording")"), std::string::npos) << main;
  EXPECT_NE(main.find(R"("loopback":{"home":true})"), std::string::npos) << main;
  EXPECT_EQ(service.request().rfind("GET /v1/home HTTP/1.1\r\n", 0), 0u) << service.request();
  // The record goes round the secure store, and the second window hears the change.
  EXPECT_NE(main.find(R"("settings":0.5)"), std::string::npos) << main;
  EXPECT_TRUE(gtk->run_until([&] { return has(reports, R"({"window":"freeze","islandAt":0.5})"); }, 20s));
  EXPECT_TRUE(*app.window("main")->is_visible());
  app.shutdown();
}

}  // namespace
