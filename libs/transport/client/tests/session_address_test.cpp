/*
 * Checks the parsing of session URLs with two tables, one of addresses that must be accepted with
 * their exact parts and one of addresses that must be refused with a particular fault. Each row is
 * parsed on its own, and the URL is printed on failure to identify it.
 */
#include "vl/client/session_address.hpp"

#include <gtest/gtest.h>

namespace vl::client {
namespace {

TEST(SessionAddress, TargetsAsWritten) {
  struct Row {
    std::string url, host, host_header, resource;
    std::uint16_t port;
    bool tls, ip;
  } rows[] = {
      {"wss://host/live?session=abc", "host", "host", "/live?session=abc", 443, true, false},
      {"wss://host:443/x", "host", "host:443", "/x", 443, true, false},
      {"ws://localhost:8080/x?session=1", "localhost", "localhost:8080", "/x?session=1", 8080, false, false},
      {"wss://user@host/x", "host", "host", "/x", 443, true, false},
      {"wss://[::1]:9000/x", "::1", "[::1]:9000", "/x", 9000, true, true},
      {"ws://127.0.0.9", "127.0.0.9", "127.0.0.9", "/", 80, false, true},
      {"ws://127.0.0.9?session=1", "127.0.0.9", "127.0.0.9", "/?session=1", 80, false, true},
      {"ws://[::1]:65535/", "::1", "[::1]:65535", "/", 65535, false, true},
      {"wss://10.1.2.3:00443/", "10.1.2.3", "10.1.2.3:00443", "/", 443, true, true},
      {"wss://h/p?a=%20&b=&session=", "h", "h", "/p?a=%20&b=&session=", 443, true, false},
  };
  for (const auto& r : rows) {
    auto a = read_session_address(r.url);
    // Stops the test before the parts are read, since an expected holding an error has no value to
    // read.
    ASSERT_TRUE(a.has_value()) << r.url << ": " << a.error().text;
    EXPECT_EQ(a->host, r.host) << r.url;
    EXPECT_EQ(a->host_header, r.host_header) << r.url;
    EXPECT_EQ(a->resource, r.resource) << r.url;
    EXPECT_EQ(a->port, r.port) << r.url;
    EXPECT_EQ(a->tls, r.tls) << r.url;
    EXPECT_EQ(a->ip_literal, r.ip) << r.url;
  }
}

// The scheme is matched by case, so WSS is refused. Plain ws passes for localhost and loopback
// literals but not for other hosts, even private ones. Ports end at 65535, which the first table
// accepts.
TEST(SessionAddress, Refusals) {
  using F = AddressFault;
  struct Row {
    std::string url;
    AddressFault fault;
  } rows[] = {
      {"", F::Scheme},
      {"https://host/x", F::Scheme},
      {"WSS://host/x", F::Scheme},
      {"not a url", F::Scheme},
      {"wss://host/x y", F::NotUrl},
      {"wss://exa mple.com/", F::NotUrl},
      {"wss://ho\r\nst/x", F::NotUrl},
      {"wss://h:x/", F::Port},
      {"ws://127.0.0.1:80.5/", F::Port},
      {"wss://u@h:1@x/", F::Port},
      {"wss://host/x#top", F::Fragment},
      {"wss:x", F::NoHost},
      {"wss:///x", F::NoHost},
      {"wss://:443/x", F::NoHost},
      {"wss://host:99999/x", F::Port},  // not wrapped to 34463
      {"wss://host:65536/x", F::Port},
      {"wss://host:/x", F::Port},
      {"ws://example.com/x", F::PlainRemote},
      {"ws://10.0.0.1/x", F::PlainRemote},
      {"ws://127.1/x", F::PlainRemote},  // not a dotted quad: a name, resolved elsewhere
      {"ws://127.0.0.01/x", F::PlainRemote},
      {"ws://127.0.0.1.evil.example/", F::PlainRemote},
      {"wss://exa_mple.com/", F::ServerName},
      {"wss://-host/", F::ServerName},
      {"wss://[v1.x]/", F::ServerName},
  };
  for (const auto& r : rows) {
    auto a = read_session_address(r.url);
    ASSERT_FALSE(a.has_value()) << r.url;
    // Only the fault is compared; the error's text just explains a failure.
    EXPECT_EQ(a.error().fault, r.fault) << r.url << ": " << a.error().text;
  }
}

}  // namespace
}  // namespace vl::client
