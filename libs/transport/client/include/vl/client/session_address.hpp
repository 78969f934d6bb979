#pragma once
// Reading the session address: where and how a connection attempt goes, taken from the URL before
// any socket opens. The session client reads it on every attempt and the recorder reads it once at
// the start of a recording, so an address the client would refuse on every attempt never starts
// one. Pure: no resolver, no socket.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vl::client {

struct SessionAddress {
  bool tls = false;         // wss
  std::string host;         // to connect to; IPv6 without brackets
  bool ip_literal = false;  // the host is an IPv4 or IPv6 address, not a name
  std::uint16_t port = 0;
  std::string host_header;  // the authority as written, less user information
  std::string resource;     // path ("/" when empty) and query, as written
};

// Why an address cannot be used, so that callers can word it their own way.
enum class AddressFault : std::uint8_t {
  Scheme,       // neither ws nor wss
  NotUrl,       // the URI grammar refuses the text
  Fragment,     // a fragment would swallow the session query
  NoHost,       // no authority, or an empty host
  Port,         // not a number from 0 to 65535
  PlainRemote,  // ws to a host other than this computer: the token would travel in clear
  ServerName,   // wss to a host that is neither an IP address nor a usable DNS name
};

struct AddressError {
  AddressFault fault;
  std::string text;  // the client's own wording, for tests and diagnostics
};

std::expected<SessionAddress, AddressError> read_session_address(std::string_view url);

}  // namespace vl::client
