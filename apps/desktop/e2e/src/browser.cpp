// vl_stand_in_browser: the web browser of the end-to-end tests' desktop (the driver makes it the
// handler of http and https links there). It does with a page what a student does in a browser:
// reads it and, when it is the pairing page with its "Allow" form, presses Allow; it follows the
// service's redirects, and hands a link of another scheme (the program's own "velmora://...") to
// the desktop's handler of that scheme, as a browser does. It only goes to loopback hosts.
//
//   vl_stand_in_browser <url>
//
// Each step is appended to the file named by VL_E2E_BROWSER_LOG, one line each:
//   GET <url> <status> <title>      POST <url> <status> <location>      open <link> <ok | error text>
// Exits 0 when the last step succeeded.

#include <gio/gio.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

void note(const std::string& line) {
  const char* path = std::getenv("VL_E2E_BROWSER_LOG");
  if (!path || !*path) return;
  std::ofstream(path, std::ios::app) << line << '\n';
}

struct Url {
  std::string origin;  // "http://localhost:<port>"
  std::string host;
  std::string port;
  std::string target;  // path and query
};

// Loopback http addresses only: this browser has no network beyond this machine.
std::optional<Url> loopback(const std::string& url) {
  static const std::regex form(R"(^(http://(localhost|127\.0\.0\.1):([0-9]{1,5}))(/[^#]*)?(#.*)?$)");
  std::smatch m;
  if (!std::regex_match(url, m, form)) return std::nullopt;
  return Url{m[1], m[2], m[3], m[4].length() > 0 ? m[4].str() : "/"};
}

struct Page {
  unsigned status = 0;
  std::string location;
  std::string body;
};

Page fetch(const Url& url, http::verb verb) {
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  beast::tcp_stream stream(io);
  stream.expires_after(std::chrono::seconds(20));
  stream.connect(resolver.resolve(url.host, url.port));
  http::request<http::string_body> request{verb, url.target, 11};
  request.set(http::field::host, url.host + ":" + url.port);
  request.set(http::field::user_agent, "vl-stand-in-browser");
  request.set(http::field::connection, "close");
  if (verb == http::verb::post) {
    // The form's only field is its button, which has no name: an empty form.
    request.set(http::field::content_type, "application/x-www-form-urlencoded");
    request.prepare_payload();
  }
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  return Page{response.result_int(), std::string(response[http::field::location]), response.body()};
}

std::string title_of(const std::string& html) {
  static const std::regex title("<title>([^<]*)</title>", std::regex::icase);
  std::smatch m;
  return std::regex_search(html, m, title) ? m[1].str() : std::string();
}

// Where the page's "Allow" form posts to, when the page has one ("" for the page itself).
std::optional<std::string> allow_form(const std::string& html) {
  static const std::regex form(R"(<form([^>]*)>([\s\S]*?)</form>)", std::regex::icase);
  static const std::regex post(R"(method\s*=\s*"post")", std::regex::icase);
  static const std::regex allow(R"(<button[^>]*>\s*Allow\s*</button>)", std::regex::icase);
  static const std::regex action(R"re(action\s*=\s*"([^"]*)")re", std::regex::icase);
  for (std::sregex_iterator it(html.begin(), html.end(), form), end; it != end; ++it) {
    const std::string attributes = (*it)[1];
    const std::string inside = (*it)[2];
    if (!std::regex_search(attributes, post) || !std::regex_search(inside, allow)) continue;
    std::smatch m;
    return std::regex_search(attributes, m, action) ? m[1].str() : std::string();
  }
  return std::nullopt;
}

// A link of another scheme goes to the desktop's handler of it, as a browser hands it over.
int open_elsewhere(const std::string& link) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(link.c_str(), nullptr, &error)) {
    note("open " + link + " " + (error ? error->message : "failed"));
    if (error) g_error_free(error);
    return 1;
  }
  note("open " + link + " ok");
  return 0;
}

int browse(std::string url) {
  auto verb = http::verb::get;
  for (int step = 0; step < 8; ++step) {
    const auto at = loopback(url);
    if (!at) {
      if (url.find("://") != std::string::npos && !url.starts_with("http")) return open_elsewhere(url);
      note("refused " + url);
      return 2;
    }
    const Page page = fetch(*at, verb);
    const std::string method = verb == http::verb::get ? "GET" : "POST";
    if (page.status >= 300 && page.status < 400 && !page.location.empty()) {
      note(method + " " + url + " " + std::to_string(page.status) + " " + page.location);
      url = page.location.starts_with("/") ? at->origin + page.location : page.location;
      verb = http::verb::get;
      continue;
    }
    note(method + " " + url + " " + std::to_string(page.status) + " " + title_of(page.body));
    if (page.status != 200) return 1;
    const auto form = verb == http::verb::get ? allow_form(page.body) : std::nullopt;
    if (!form) return 0;  // a page to read
    if (!form->empty()) url = form->starts_with("/") ? at->origin + *form : *form;
    verb = http::verb::post;
  }
  note("too many steps at " + url);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vl_stand_in_browser <url>\n");
    return 2;
  }
  try {
    return browse(argv[1]);
  } catch (const std::exception& e) {
    note(std::string("failed ") + argv[1] + ": " + e.what());
    return 1;
  }
}
