/*
 * Splits an address into scheme, host and full text, then decides from those parts whether a
 * window may go there or whether it is the program's own origin. parse_url lower-cases scheme and
 * host, so the checks compare them exactly, while text keeps the spelling it came with.
 */
#include "vl/shell/guard.hpp"

#include <algorithm>
#include <cctype>

#include "vl/shell/shell.hpp"

namespace vl::shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool scheme_char(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

bool web_form(const ParsedUrl& url) {
  return (url.scheme == "http" || url.scheme == "https") && url.host == std::string(kPageScheme) + "." + std::string(kPageHost);
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!scheme_char(text[i], i == 0)) return std::nullopt;
  }
  ParsedUrl url{lower(text.substr(0, colon)), std::nullopt, std::string(text)};
  std::string_view rest = text.substr(colon + 1);
  // Without "//" the host stays empty, and an empty optional equals no host name, so
  // "vlapp:index.html" is refused later.
  if (rest.substr(0, 2) != "//") return url;
  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    // With no closing bracket, find gives npos, npos + 1 wraps to 0, and the host ends up unset.
    host = host.substr(0, host.find(']') + 1);
  } else if (auto p = host.find(':'); p != std::string_view::npos) {
    host = host.substr(0, p);
  }
  if (!host.empty()) url.host = lower(host);
  return url;
}

bool allow_navigation(const ParsedUrl& url) {
  if (url.scheme == kPageScheme) return url.host == kPageHost;
  if (url.scheme == "http" || url.scheme == "https") return web_form(url);
  // Compares the address as written, so "about:blank#x" and "ABOUT:BLANK" are refused.
  if (url.scheme == "about") return url.text == "about:blank";
  return false;
}

bool allow_navigation_on_linux(const ParsedUrl& url) { return allow_navigation(url) && !web_form(url); }

// Narrower than allow_navigation: the http form may be navigated to but is not an own origin.
bool is_own_origin(std::string_view text) {
  auto url = parse_url(text);
  return url && url->scheme == kPageScheme && url->host == kPageHost;
}

}  // namespace vl::shell
