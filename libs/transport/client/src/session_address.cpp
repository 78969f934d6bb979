#include "vl/client/session_address.hpp"

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/src.hpp>
#include <algorithm>
#include <cctype>
#include <optional>

#include "text.hpp"

namespace vl::client {
namespace {

namespace urls = boost::urls;

// A host name usable as a TLS server name: dot-separated labels of letters, digits and hyphens.
bool valid_dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    start = dot + 1;
  }
  return true;
}

// The port as written: decimal digits up to 65535, never wrapped.
std::expected<std::uint16_t, AddressError> read_port(std::string_view written) {
  std::uint32_t value = 0;
  for (char c : written) {
    if (c < '0' || c > '9') return std::unexpected(AddressError{AddressFault::Port, "invalid port"});
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::unexpected(AddressError{AddressFault::Port, "invalid port"});
  }
  if (written.empty()) return std::unexpected(AddressError{AddressFault::Port, "invalid port"});
  return static_cast<std::uint16_t>(value);
}

AddressError fail(AddressFault fault, std::string text) { return AddressError{fault, std::move(text)}; }

}  // namespace

std::expected<SessionAddress, AddressError> read_session_address(std::string_view url) {
  const std::string_view scheme = url.substr(0, std::min(url.find(':'), url.size()));
  if (scheme != "ws" && scheme != "wss") {
    return std::unexpected(fail(AddressFault::Scheme, "unsupported URL scheme: " + std::string(scheme)));
  }
  // The URI grammar decides which characters may stand where. The parts are then split here, by
  // the generic syntax, because the parser's own split can move part of a host into the path
  // ("ws://127.0.0.1.evil.example/") or an unusable port into it ("wss://h:x/").
  if (auto parsed = urls::parse_uri(url); !parsed) {
    return std::unexpected(fail(AddressFault::NotUrl, "invalid URL: " + parsed.error().message()));
  }
  std::string_view rest = url.substr(scheme.size() + 1);
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    return std::unexpected(fail(AddressFault::Fragment, "URL with a fragment"));
  }
  if (!rest.starts_with("//")) return std::unexpected(fail(AddressFault::NoHost, "URL without authority"));
  rest.remove_prefix(2);
  const std::size_t authority_end = std::min(rest.find_first_of("/?"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  const std::string_view after = rest.substr(authority_end);
  if (const auto at = authority.find('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  SessionAddress address;
  address.tls = scheme == "wss";
  address.host_header = std::string(authority);

  std::string_view host = authority;
  std::optional<std::string_view> port;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::unexpected(fail(AddressFault::NotUrl, "invalid URL: unclosed ["));
    const std::string_view tail = host.substr(close + 1);
    if (!tail.empty() && !tail.starts_with(':')) return std::unexpected(fail(AddressFault::NotUrl, "invalid URL: after ]"));
    if (!tail.empty()) port = tail.substr(1);
    host = host.substr(0, close + 1);
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }

  bool loopback = false;
  if (host.starts_with('[')) {
    if (auto v6 = urls::parse_ipv6_address(host.substr(1, host.size() - 2))) {
      address.host = v6->to_string();
      address.ip_literal = true;
      loopback = v6->is_loopback();
    } else {
      address.host = std::string(host);  // a future address form: neither a name nor an address we know
    }
  } else if (auto v4 = urls::parse_ipv4_address(host)) {
    address.host = std::string(host);
    address.ip_literal = true;
    loopback = v4->is_loopback();
  } else {
    address.host = std::string(host);
    loopback = iequals(host, "localhost");
  }
  if (address.host.empty()) return std::unexpected(fail(AddressFault::NoHost, "URL with an empty host"));

  if (port) {
    auto number = read_port(*port);
    if (!number) return std::unexpected(std::move(number.error()));
    address.port = *number;
  } else {
    address.port = address.tls ? 443 : 80;
  }
  // Without TLS the token of "hello" would travel in clear: plain ws only stays on this machine.
  if (!address.tls && !loopback) {
    return std::unexpected(fail(AddressFault::PlainRemote, "ws:// is only allowed for loopback hosts; use wss://"));
  }
  if (address.tls && !address.ip_literal && !valid_dns_name(address.host)) {
    return std::unexpected(fail(AddressFault::ServerName, "not a usable TLS server name: " + address.host));
  }

  address.resource = after.empty() || after.front() == '?' ? "/" + std::string(after) : std::string(after);
  return address;
}

}  // namespace vl::client
