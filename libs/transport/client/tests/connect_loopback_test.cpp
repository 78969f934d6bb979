/*
 * Connects to a scripted service on the loopback interface and checks what the client sends, which
 * upgrade answers and certificates it accepts, and the error text it returns. A test gives a
 * SessionService its fallback Script first, then calls attempt(), which runs one connect() to its
 * end on its own io_context and returns a string. Afterwards the test reads what the service
 * recorded, such as requests, the connection count, the TLS hello or the resumption flags. The Tls
 * fixture adds a test root, a leaf certificate issued by it and a client configuration that trusts
 * it.
 */
#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

#include "connection.hpp"
#include "harness.hpp"
#include "vl/testing/environment.hpp"

namespace vl::client::test {
namespace {

namespace net = boost::asio;
using vl::testing::Script;
using vl::testing::ServiceOptions;
using vl::testing::SessionService;
using vl::testing::TestCa;

// One connection attempt; "" when it connected, else its error text. The default limit is the
// program's own, far past what a loaded machine adds; the test of the limit passes a short one.
std::string attempt(const std::string& url, SharedTls tls = nullptr, Nanos timeout = 10s,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
  // Without a configuration the attempt uses the program's own. Tests that need the test root
  // trusted, or TLS sessions carried from one attempt to the next, pass theirs in.
  if (!tls) tls = *session_tls_config();
  TransportConfig config = fast_config(url);
  config.headers = std::move(headers);
  net::io_context ioc;
  auto strand = net::make_strand(ioc.get_executor());
  std::string result = "not run";
  // The coroutine captures locals by reference, which holds because ioc.run() below returns only
  // when the work is done. result starts as "not run", so a coroutine that never got to its end
  // can't pass for a connection, which is the empty string.
  net::co_spawn(
      strand,
      [&]() -> net::awaitable<void> {
        // The deadline is worked out when the coroutine starts inside run(), so time spent
        // preparing the configuration above doesn't count against it.
        auto c = co_await connect(config, tls, !config.headers.empty(), std::chrono::steady_clock::now() + timeout,
                                  strand);
        if (c) {
          (*c)->drop();
          result = "";
        } else {
          result = c.error();
        }
      },
      net::detached);
  ioc.run();
  return result;
}

// The accept value is computed from the key in this very request, so a test can spoil one part of
// the answer and keep the rest right. extra lands before the blank line that ends the head, so it
// has to bring its own line ending.
std::string answer_101(const std::string& request, const std::string& extra = "",
                       const std::string& connection = "Upgrade", const std::string& upgrade = "websocket") {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: " + upgrade + "\r\nConnection: " + connection +
         "\r\nSec-WebSocket-Accept: " + vl::testing::websocket_accept(vl::testing::header_value(request, "Sec-WebSocket-Key")) +
         "\r\n" + extra + "\r\n";
}

TEST(Connect, SendsExactlyTheFiveHeadersInOrder) {
  SessionService service;
  service.set_fallback(Script{[](const std::string& req) { return answer_101(req); }, false, {}});
  const std::string base = "127.0.0.1:" + std::to_string(service.port());
  // The second URL carries a user name and password; the Host line checked below must hold
  // neither.
  EXPECT_EQ(attempt("ws://" + base + "/live?session=abc"), "");
  EXPECT_EQ(attempt("ws://user:pw@" + base + "/x"), "");
  const auto requests = service.requests();
  // ASSERT rather than EXPECT, since the two requests are read by index right after.
  ASSERT_EQ(requests.size(), 2u);
  const auto& first = requests[0];
  const std::string key = vl::testing::header_value(first, "Sec-WebSocket-Key");
  // A 16-byte nonce comes to 24 characters in Base64, padding included.
  EXPECT_EQ(key.size(), 24u);
  // Comparing the whole request up to its blank line catches an added, missing or moved header as
  // well as a wrong value.
  EXPECT_EQ(first, "GET /live?session=abc HTTP/1.1\r\nHost: " + base +
                       "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                       "Sec-WebSocket-Key: " + key + "\r\n\r\n");
  const auto& second = requests[1];
  EXPECT_TRUE(second.starts_with("GET /x HTTP/1.1\r\nHost: " + base + "\r\n")) << second;
  EXPECT_NE(vl::testing::header_value(second, "Sec-WebSocket-Key"), key) << "a fresh key per attempt";
}

TEST(Connect, AnswerChecks) {
  // error is a prefix of the expected text, and an empty one means the attempt must connect. The
  // rows "connection list" and "upgrade websocket2" pin that the values are matched whole: a list
  // that contains Upgrade is refused, and so is a longer name that begins with websocket.
  struct Row {
    const char* name;
    std::function<std::string(const std::string&)> answer;
    std::string error;
  } rows[] = {
      {"accepted with bytes after the head", [](const std::string& r) { return answer_101(r) + "\x81\x02hi"; }, ""},
      {"403", [](const std::string&) { return std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"); },
       "upgrade refused with status 403"},
      {"bad accept",
       [](const std::string&) {
         // This accept value is fixed and takes no account of the request's key, so it can't match
         // what the client computes.
         return std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n");
       },
       "upgrade failed: WebSocket protocol error: "},
      {"connection list", [](const std::string& r) { return answer_101(r, "", "keep-alive, Upgrade"); },
       "upgrade answer without Connection: upgrade"},
      {"upgrade websocket2", [](const std::string& r) { return answer_101(r, "", "Upgrade", "websocket2"); },
       "upgrade answer without Upgrade: websocket"},
      {"subprotocol", [](const std::string& r) { return answer_101(r, "Sec-WebSocket-Protocol: chat\r\n"); },
       "upgrade answer with an unrequested subprotocol"},
  };
  for (const auto& row : rows) {
    // A new service per row keeps one row's script from answering another row's attempt.
    SessionService service;
    service.set_fallback(Script{row.answer, true, {}});
    const std::string got = attempt(service.url());
    if (row.error.empty()) {
      EXPECT_EQ(got, "") << row.name;
    } else {
      EXPECT_TRUE(got.starts_with(row.error)) << row.name << ": " << got;
    }
  }
}

TEST(Connect, AStalledUpgradeFailsAtTheDeadline) {
  SessionService service;
  service.set_fallback(Script{[](const std::string&) { return std::string(); }, false, {}});
  const SharedTls tls = *session_tls_config();  // reading the root table is not part of the attempt
  const auto t0 = std::chrono::steady_clock::now();
  const std::string got = attempt(service.url(), tls, 300ms);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(got.empty());
  // The lower bound shows that the attempt waited out its 300 ms; the upper one shows that it was
  // this limit that ended it and not the 10 s default.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2s);
}

TEST(Connect, RefusedUrlsOpenNoSocket) {
  SessionService service;
  const std::string port = std::to_string(service.port());
  // The https URL holds the running service's own address and port, so a connection opened before
  // the scheme check would be counted below.
  EXPECT_TRUE(attempt("https://127.0.0.1:" + port + "/x").starts_with("unsupported URL scheme"));
  EXPECT_EQ(attempt("ws://example.com:" + port + "/x"), "ws:// is only allowed for loopback hosts; use wss://");
  EXPECT_EQ(service.connections(), 0u);
}

// Members are initialised in the order they are declared, so ca has to stay first: leaf is issued
// by it and trusted is built from it. leaf covers localhost and both loopback addresses, so the
// same service can be reached by name or by address.
class Tls : public ::testing::Test {
 protected:
  TestCa ca;
  vl::testing::KeyPair leaf = ca.issue({"localhost"}, {"127.0.0.1", "::1"});
  SharedTls trusted = trust(ca);

  ServiceOptions options(vl::testing::KeyPair pair) const {
    ServiceOptions o;
    o.tls = true;
    o.cert_pem = pair.cert_pem;
    o.key_pem = pair.key_pem;
    return o;
  }
  // host is what the client checks the certificate against; the port leads to s whichever host is
  // given.
  static std::string url(const SessionService& s, const std::string& host) {
    return "wss://" + host + ":" + std::to_string(s.port()) + "/live?session=t";
  }
};

Script accept_all() {
  return Script{[](const std::string& r) { return answer_101(r); }, false, {}};
}

TEST_F(Tls, TheTestRootIsTrustedThroughTheSeamOnly) {
  SessionService service(options(leaf));
  service.set_fallback(accept_all());
  EXPECT_EQ(attempt(url(service, "localhost"), trusted), "");
  const auto hello = service.last_hello();
  ASSERT_TRUE(hello.has_value());
  EXPECT_TRUE(hello->sni);
  EXPECT_EQ(hello->sni_name, "localhost");
  EXPECT_FALSE(hello->alpn);
  std::vector<std::uint16_t> suites;
  // 0x00FF is the renegotiation signalling value and not a cipher suite, so it is left out of the
  // comparison.
  for (auto s : hello->suites)
    if (s != 0x00FF) suites.push_back(s);
  // The order counts as well as the content, since a client lists its suites and groups by
  // preference.
  EXPECT_EQ(suites, (std::vector<std::uint16_t>{0x1302, 0x1301, 0x1303, 0xC02C, 0xC02B, 0xCCA9, 0xC030, 0xC02F, 0xCCA8}));
  EXPECT_EQ(hello->groups, (std::vector<std::uint16_t>{29, 23, 24}));

  // The built-in table does not know the test root, whatever the environment points at.
  const std::string bundle = ::testing::TempDir() + "velmora_test_root.pem";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // attempt below could read it.
  std::ofstream(bundle) << ca.root_pem();
  // OpenSSL's default lookup reads these two variables. They point at the root that issued the
  // leaf, so honouring them would let the next attempt connect.
  vl::testing::set_env("SSL_CERT_FILE", bundle.c_str());
  vl::testing::set_env("SSL_CERT_DIR", ::testing::TempDir().c_str());
  const std::string refused = attempt(url(service, "localhost"));
  // The environment belongs to the whole process, so it is restored before the check, and later
  // tests don't inherit it.
  vl::testing::unset_env("SSL_CERT_FILE");
  vl::testing::unset_env("SSL_CERT_DIR");
  EXPECT_TRUE(refused.starts_with("TLS: ")) << refused;
}

TEST_F(Tls, NamesAndAddressesAreChecked) {
  // The certificate comes from the trusted root, so the name is the one thing left to refuse it
  // for.
  SessionService other(options(ca.issue({"other.example"}, {})));
  other.set_fallback(accept_all());
  EXPECT_TRUE(attempt(url(other, "localhost"), trusted).starts_with("TLS: "));
  EXPECT_TRUE(attempt(url(other, "127.0.0.1"), trusted).starts_with("TLS: "));

  // The reverse case: an address entry satisfies a URL with that address, but not the name
  // localhost, though both lead to the same service.
  SessionService by_ip(options(ca.issue({}, {"127.0.0.1"})));
  by_ip.set_fallback(accept_all());
  EXPECT_EQ(attempt(url(by_ip, "127.0.0.1"), trusted), "");
  ASSERT_TRUE(by_ip.last_hello().has_value());
  EXPECT_FALSE(by_ip.last_hello()->sni) << "no server name for an address";
  EXPECT_TRUE(attempt(url(by_ip, "localhost"), trusted).starts_with("TLS: "));
}

TEST_F(Tls, Ipv6LoopbackWithAnAddressCertificate) {
  ServiceOptions o = options(leaf);
  o.ipv6 = true;
  std::unique_ptr<SessionService> service;
  // A machine without IPv6 can't bind ::1. That says nothing about the client, so the test is
  // skipped and not failed.
  try {
    service = std::make_unique<SessionService>(o);
  } catch (const std::exception&) {
    GTEST_SKIP() << "::1 cannot be bound here";
  }
  service->set_fallback(accept_all());
  EXPECT_EQ(attempt(service->url(), trusted), "");
}

// Each attempt offers the session of the last handshake with the same peer; OpenSSL would keep
// none on its own.
TEST_F(Tls, TheNextAttemptToTheSamePeerResumes) {
  // Both versions are run because they hand out sessions differently: TLS 1.3 sends its tickets
  // after the handshake, TLS 1.2 within it.
  for (const int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    ServiceOptions o = options(leaf);
    o.min_tls = o.max_tls = version;
    SessionService service(o);
    service.set_fallback(accept_all());
    // Made anew for each version, so the second pass can't offer a session from the first.
    const SharedTls shared = trust(ca);
    EXPECT_EQ(attempt(url(service, "localhost"), shared), "");
    EXPECT_EQ(attempt(url(service, "localhost"), shared), "");
    EXPECT_EQ(attempt(url(service, "127.0.0.1"), shared), "");  // another peer: a full handshake
    EXPECT_EQ(attempt(url(service, "127.0.0.1"), shared), "");
    EXPECT_EQ(attempt(url(service, "localhost"), trust(ca)), "");  // a new configuration starts empty
    EXPECT_EQ(service.tls_resumed(), (std::vector<bool>{false, true, false, true, false})) << std::hex << version;
  }
}

TEST_F(Tls, VersionsAndSuites) {
  // ok says whether the client must connect to a service limited to these versions and ciphers.
  // SECLEVEL=0 lets the service itself speak TLS 1.1, so the refusal in that row is the client's.
  // The CBC row fails because the client's hello offers no such suite.
  struct Row {
    const char* name;
    int min, max;
    std::string ciphers;
    bool ok;
  } rows[] = {
      {"TLS 1.2 only", TLS1_2_VERSION, TLS1_2_VERSION, "", true},
      {"TLS 1.1 only", TLS1_1_VERSION, TLS1_1_VERSION, "DEFAULT@SECLEVEL=0", false},
      {"CBC suites only", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA384", false},
  };
  for (const auto& row : rows) {
    ServiceOptions o = options(leaf);
    o.min_tls = row.min;
    o.max_tls = row.max;
    o.tls12_ciphers = row.ciphers;
    SessionService service(o);
    service.set_fallback(accept_all());
    const std::string got = attempt(url(service, "localhost"), trusted);
    EXPECT_EQ(got.empty(), row.ok) << row.name << ": " << got;
  }
}

}  // namespace
}  // namespace vl::client::test
