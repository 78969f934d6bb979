#pragma once
// Where webviews may go: only the program's own pages. A pure function of the parsed address; it
// keeps no state and takes no lock, so the backends call it from wherever they handle navigation.

#include <optional>
#include <string>
#include <string_view>

namespace vl::shell {

// The parts of an address the guard and the origin check look at. Scheme and host are lower case.
struct ParsedUrl {
  std::string scheme;
  std::optional<std::string> host;  // none when the address has no authority ("about:blank")
  std::string text;                 // the whole address as given
};

// Splits an absolute address; none when it has no scheme.
std::optional<ParsedUrl> parse_url(std::string_view text);

// The program's own origin in either written form: the page scheme with host "localhost", or http
// or https with host "<page scheme>.localhost"; or exactly "about:blank". Port, user information,
// path, query and fragment are not looked at.
bool allow_navigation(const ParsedUrl& url);

// What the Linux backends allow. On WebKitGTK the web form "http(s)://<page scheme>.localhost" is real
// loopback, where any local server could answer, and the pages are never served under it: refused.
bool allow_navigation_on_linux(const ParsedUrl& url);

// Whether a webview showing `url` shows the program's own pages (the origin page commands are
// answered for): the page scheme with host "localhost".
bool is_own_origin(std::string_view url);

}  // namespace vl::shell
