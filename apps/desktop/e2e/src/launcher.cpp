// velmora-e2e: the program as `velmora` starts it (the same start-up, platform, commands and
// policy), showing the pages built for the stand-in service, with a control socket for the
// end-to-end driver (vl/e2e/driver.hpp). It exists only in test builds.
//
// Environment:
//   VL_STAND_IN_ORIGIN  "http://localhost:<port>", the stand-in service of this run. The pages were
//                       built against a placeholder address, which every script served to the
//                       webviews carries replaced by this origin.
//   VL_DRIVER_SOCKET    the path of the control socket to listen on.
//   VL_E2E_UPDATE_ROOT  with the three below, the updater fetches over https trusting only this
//                       root certificate (a PEM file), from the manifest at VL_E2E_UPDATE_ENDPOINT
//                       (https), verifying with the public key VL_E2E_UPDATE_KEY (as the
//                       configuration holds it). Without them nothing is fetched: every check
//                       answers that updates cannot be fetched, so no test reaches the release host.
//   VL_E2E_VERSION      the version the program says it is (the build's own when unset).
//   VL_E2E_LABELS       "1": every page keeps, in window.__vlLabelsHad, each accessible label
//                       (aria-label) one of its elements has had since the page began, so a
//                       test can tell a notice was there after it has gone.
//   VL_E2E_LINKS        "1": every page keeps, in window.__vlLinksHeard, each link it heard
//                       ("link://opened"), in order.
//   VL_E2E_STARTS       a file that gets a line for each start of this launcher on the desktop:
//                       "<pid> start <arguments>", "<pid> running" once it is the running program,
//                       "<pid> ended" (a later start ends inside start-up once it has
//                       handed its arguments over).
//
// Control: one request per connection. The driver writes "<op> [<window> [<argument>]]\n" and
// optionally a body, then shuts its writing side; the launcher answers "ok\n<text>" or
// "error\n<text>" and closes.
//   eval <window>\n<script>    the script's completion value as JSON ("undefined" for none)
//   capture <window> <file>    the window's page as a PNG file; the number of its colours (up to 3)
//   where <window>             "<X window id> <1 if shown, else 0>"
//   quit                       the program ends as when it is told to exit

#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "vl/app/run.hpp"
#include "vl/assets/standin.hpp"
#include "vl/client/testing.hpp"
#include "vl/support/clock.hpp"
#include "vl/updater/fetch.hpp"

namespace {

constexpr std::string_view kPlaceholder = VL_STAND_IN_PLACEHOLDER;

// The built pages, with the placeholder address replaced in every script.
class StandInPages final : public vl::shell::PageSource {
 public:
  StandInPages(std::shared_ptr<const vl::shell::PageSource> built, std::string origin)
      : built_(std::move(built)), origin_(std::move(origin)) {}
  std::optional<vl::shell::PageResponse> serve(std::string_view path) const override {
    auto served = built_->serve(path);
    if (!served || served->mime != "text/javascript") return served;
    std::string& body = served->body;
    for (std::size_t at = body.find(kPlaceholder); at != std::string::npos;
         at = body.find(kPlaceholder, at + origin_.size())) {
      body.replace(at, kPlaceholder.size(), origin_);
    }
    return served;
  }

 private:
  std::shared_ptr<const vl::shell::PageSource> built_;
  std::string origin_;
};

// Put in every page before its own scripts (VL_E2E_LABELS).
constexpr const char* kLabelRecorder = R"js((() => {
  const had = [];
  window.__vlLabelsHad = had;
  const note = (el) => {
    const label = el.getAttribute("aria-label");
    if (label && !had.includes(label)) had.push(label);
  };
  const look = (node) => {
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    note(node);
    for (const el of node.querySelectorAll("[aria-label]")) note(el);
  };
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === "attributes") look(r.target);
      else r.addedNodes.forEach(look);
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["aria-label"] });
})();)js";

// Put in every page before its own scripts (VL_E2E_LINKS).
constexpr const char* kLinkRecorder = R"js((() => {
  const heard = [];
  window.__vlLinksHeard = heard;
  window.__VL_IPC__.listen("link://opened", (e) => heard.push(e.payload));
})();)js";

struct Control {
  vl::shell::App app;
  vl::shell::gtk::GtkBackend* gtk = nullptr;
};

void answer(int fd, bool ok, const std::string& text) {
  std::string out = (ok ? "ok\n" : "error\n") + text;
  for (std::size_t sent = 0; sent < out.size();) {
    const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// The whole request: the driver writes it at once and shuts its side.
std::string read_request(int fd) {
  std::string in;
  char buffer[65536];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    in.append(buffer, static_cast<std::size_t>(n));
  }
  return in;
}

void handle(Control& control, int fd) {
  const std::string request = read_request(fd);
  const std::size_t line_end = request.find('\n');
  const std::string line = request.substr(0, line_end);
  const std::string body = line_end == std::string::npos ? std::string() : request.substr(line_end + 1);
  std::string op = line;
  std::string window;
  std::string argument;
  if (const std::size_t a = line.find(' '); a != std::string::npos) {
    op = line.substr(0, a);
    window = line.substr(a + 1);
    if (const std::size_t b = window.find(' '); b != std::string::npos) {
      argument = window.substr(b + 1);
      window.resize(b);
    }
  }
  if (op == "eval") {
    control.gtk->evaluate(window, body, [fd](vl::shell::Result<std::string> value) {
      answer(fd, value.has_value(), value ? *value : value.error());
    });
  } else if (op == "capture") {
    control.gtk->capture(window, [fd, argument](vl::shell::Result<vl::shell::gtk::GtkBackend::Pixels> pixels) {
      if (!pixels) return answer(fd, false, pixels.error());
      auto saved = vl::shell::gtk::save_png(*pixels, argument);
      if (!saved) return answer(fd, false, saved.error());
      std::set<std::uint32_t> colours;
      const auto& rgb = pixels->rgb;
      for (std::size_t i = 0; i + 2 < rgb.size() && colours.size() < 3; i += 3) {
        colours.insert(static_cast<std::uint32_t>(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]));
      }
      answer(fd, true, std::to_string(colours.size()));
    });
  } else if (op == "where") {
    vl::shell::Window* w = control.app.window(window);
    if (!w) return answer(fd, false, "no window " + window);
    auto handle = w->native_handle();
    auto shown = w->is_visible();
    if (!handle) return answer(fd, false, handle.error());
    answer(fd, true, std::to_string(handle->value) + " " + (shown && *shown ? "1" : "0"));
  } else if (op == "quit") {
    answer(fd, true, "");
    control.app.exit(0);
  } else {
    answer(fd, false, "unknown request " + op);
  }
}

gboolean on_connection(gint listener, GIOCondition, gpointer data) {
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd >= 0) handle(*static_cast<Control*>(data), fd);
  return G_SOURCE_CONTINUE;
}

int listen_on(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "velmora-e2e: %s\n", text.c_str());
  std::exit(101);
}

std::string env_or(const char* name, std::string fallback = {}) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

// Where updates come from in this run: the test's own https host, or nowhere.
struct UpdateSource {
  std::unique_ptr<vl::updater::Fetcher> fetcher;
  std::string endpoint;
  std::string key;
};

UpdateSource update_source() {
  UpdateSource out;
  const std::string root_file = env_or("VL_E2E_UPDATE_ROOT");
  if (root_file.empty()) return out;
  out.endpoint = env_or("VL_E2E_UPDATE_ENDPOINT");
  out.key = env_or("VL_E2E_UPDATE_KEY");
  if (!out.endpoint.starts_with("https://") || out.key.empty()) {
    fail("VL_E2E_UPDATE_ROOT needs VL_E2E_UPDATE_ENDPOINT (https) and VL_E2E_UPDATE_KEY");
  }
  std::ifstream in(root_file);
  std::stringstream pem;
  pem << in.rdbuf();
  const std::string root = pem.str();
  const std::string_view roots[] = {root};
  auto tls = vl::client::testing::make_tls_config(roots);
  if (!in || !tls) fail("cannot trust the update root " + root_file);
  out.fetcher = vl::updater::https_fetcher(*tls, vl::steady_clock());
  return out;
}

// VL_E2E_STARTS: one line, written at once, for the tests to read how each start went.
void note_start(const std::string& line) {
  const std::string file = env_or("VL_E2E_STARTS");
  if (file.empty()) return;
  std::ofstream out(file, std::ios::app);
  out << ::getpid() << ' ' << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  std::shared_ptr<int> first = std::make_shared<int>(0);  // see webkit.cmake
  first.reset();
  std::string arguments;
  for (int i = 1; i < argc; ++i) arguments += std::string(i > 1 ? " " : "") + argv[i];
  note_start("start " + arguments);
  std::atexit([] { note_start("ended"); });  // a start that hands over ends inside start()
  std::at_quick_exit([] { note_start("ended"); });  // one that ran ends with end_process
  const char* origin = std::getenv("VL_STAND_IN_ORIGIN");
  const char* socket_path = std::getenv("VL_DRIVER_SOCKET");
  // Only a loopback origin: the policy admits no other plain-http host anyway.
  if (!origin || !std::regex_match(origin, std::regex("http://(localhost|127\\.0\\.0\\.1):[0-9]{1,5}"))) {
    fail("VL_STAND_IN_ORIGIN must be http://localhost:<port>");
  }
  if (!socket_path) fail("VL_DRIVER_SOCKET is not set");

  Control control;
  vl::app::StartWith with;
  with.assets = &vl::assets::standin();
  auto updates = std::make_shared<UpdateSource>(update_source());
  with.adjust = [origin = std::string(origin), updates](vl::shell::ShellContext& context) {
    context.pages = std::make_shared<StandInPages>(context.pages, origin);
    context.config.version = env_or("VL_E2E_VERSION", context.config.version);
    context.config.updater_endpoints.clear();
    if (!updates->endpoint.empty()) context.config.updater_endpoints.push_back(updates->endpoint);
    context.config.updater_pubkey = updates->key;
    if (env_or("VL_E2E_LABELS") == "1") {
      for (auto& window : context.config.windows) window.init_scripts.emplace_back(kLabelRecorder);
    }
    if (env_or("VL_E2E_LINKS") == "1") {
      for (auto& window : context.config.windows) window.init_scripts.emplace_back(kLinkRecorder);
    }
  };
  with.platform = [updates](vl::app::Platform& platform) { platform.update_fetcher = std::move(updates->fetcher); };
  auto app = vl::app::start(&control.gtk, std::move(with));
  if (!app) fail(app.error());
  // Only the running instance listens: a later start (the desktop's link handler, started from the
  // browser with the running program's environment) hands its link over and ends inside start(),
  // before it could take the running program's socket.
  const int listener = listen_on(socket_path);
  if (listener < 0) fail(std::string("cannot listen on ") + socket_path);
  control.app = *app;
  g_unix_fd_add(listener, G_IO_IN, on_connection, &control);
  note_start("running");
  const int code = app->run();
  ::close(listener);
  ::unlink(socket_path);
  vl::app::end_process(code);
}
