/*
 * Splits an https address into what a connection and a GET need, without any network access. The
 * text is cut from the outside in: scheme, fragment, path, then host and port. Each part is
 * checked as it is cut, and a part that does not fit refuses the whole address. The ip_literal
 * flag decides later whether the host is resolved and how the certificate is matched.
 */
#include "https_target.hpp"

#include <algorithm>
#include <charconv>

// The system's socket declarations (inet_pton, in_addr, in6_addr) as Asio includes them for the
// target: <arpa/inet.h> on Linux, the Winsock headers on Windows.
#include <boost/asio/detail/socket_types.hpp>

namespace vl::updater {

namespace {

// Folds ASCII letters only, so the locale has no say.
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

std::optional<HttpsTarget> read_https_target(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size() || !iequals(url.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  // Cut before the path is looked for, so a "/" or "?" inside the fragment cannot end the host.
  if (auto hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  const auto end = url.find_first_of("/?");
  std::string_view authority = url.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  HttpsTarget t;
  t.host_header = std::string(authority);
  std::string_view host = authority, port;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // "[v6]:8443" gives the host "v6" without brackets and the port "8443"; inet_pton then decides
    // whether the host is a real IPv6 address.
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
    if (!after.empty()) port = after.substr(1);
    in6_addr v6{};
    if (inet_pton(AF_INET6, std::string(host).c_str(), &v6) != 1) return std::nullopt;
    t.ip_literal = true;
  } else {
    if (auto colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    if (host.empty() || !std::ranges::all_of(host, host_char)) return std::nullopt;
    in_addr v4{};
    // Failing here is no refusal: the host is then a name to resolve.
    t.ip_literal = inet_pton(AF_INET, std::string(host).c_str(), &v4) == 1;
  }
  // The test for a final colon catches "host:", whose empty port would otherwise pass as 443.
  if (!port.empty() || authority.back() == ':') {
    unsigned value = 0;
    auto [at, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The digits must fill the port: "80a" and "1:2" stop early and are refused, as are 0 and
    // 65536.
    if (port.empty() || ec != std::errc() || at != port.data() + port.size() || value == 0 || value > 65535) {
      return std::nullopt;
    }
    t.port = static_cast<std::uint16_t>(value);
  }
  t.host = std::string(host);
  // A query straight after the host gets its slash: "?a=1" becomes "/?a=1".
  t.path = rest.empty() ? "/" : rest.front() == '?' ? "/" + std::string(rest) : std::string(rest);
  return t;
}

}  // namespace vl::updater
