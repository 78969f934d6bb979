// The upgrade answer's head: up to 124 header lines and 65536 bytes are taken (well past the
// WebSocket library's own 8 KiB), more is refused with a clear text, the checks run in their
// order, and bytes the service sent right after the answer are the first frames read.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "one_connection.hpp"

namespace vl::client::test {
namespace {

namespace net = boost::asio;
using vl::testing::Script;
using vl::testing::ServiceOptions;
using vl::testing::SessionService;
using vl::testing::TestCa;

struct Opened {
  std::string error;               // empty when the connection opened
  std::vector<std::string> items;  // what was read first, up to `wanted` items
};

std::string describe(const Inbound& item) {
  if (const auto* t = std::get_if<InText>(&item)) return "text " + t->text;
  if (const auto* b = std::get_if<InBinary>(&item)) return "binary " + std::to_string(b->size);
  if (const auto* e = std::get_if<InEnd>(&item)) return "end " + e->error.value_or("");
  return "other";
}

// One connection attempt; when it opens, the first `wanted` items read from it.
Opened open(const std::string& url, const SharedTls& tls, std::size_t wanted) {
  Opened out;
  with_connection(url, tls, [&](Attempt c, Strand strand) -> net::awaitable<void> {
    if (!c) {
      out.error = c.error();
      co_return;
    }
    auto connection = *c;
    net::steady_timer enough(strand, std::chrono::steady_clock::now() + 10s);  // cancelled once they are in
    connection->on_item = [&] {
      if (connection->inbox.size() >= wanted) enough.cancel();
    };
    if (wanted > 0) {
      connection->start_reading();
      co_await enough.async_wait(net::as_tuple(net::use_awaitable));
    }
    for (const auto& item : connection->inbox) out.items.push_back(describe(item));
    connection->drop();
  });
  return out;
}

// An answer head accepting the request, with `lines` header lines (at least 4) and, when
// `bytes` asks for more than that makes, its last line padded to exactly `bytes` bytes.
std::string accepting_head(const std::string& request, std::size_t lines, std::size_t bytes = 0,
                           const std::string& status_line = "HTTP/1.1 101 Switching Protocols") {
  std::string head = status_line + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                     vl::testing::websocket_accept(vl::testing::header_value(request, "Sec-WebSocket-Key")) + "\r\n";
  for (std::size_t i = 3; i < lines; ++i) head += "X-Fill-" + std::to_string(i) + ": x\r\n";
  head += "\r\n";
  if (bytes > head.size()) head.insert(head.size() - 4, bytes - head.size(), 'x');
  return head;
}

class AnswerHead : public ::testing::TestWithParam<bool> {
 protected:
  bool tls() const { return GetParam(); }
  SessionService& serve(std::function<std::string(const std::string&)> answer, bool close_after = false) {
    ServiceOptions o;
    if (tls()) {
      const auto leaf = ca_.issue({"localhost"}, {});
      o.tls = true;
      o.cert_pem = leaf.cert_pem;
      o.key_pem = leaf.key_pem;
    }
    service_ = std::make_unique<SessionService>(o);
    service_->set_fallback(Script{std::move(answer), close_after, {}});
    return *service_;
  }
  Opened open_here(std::size_t wanted = 0) {
    const std::string url = std::string(tls() ? "wss://localhost:" : "ws://127.0.0.1:") +
                            std::to_string(service_->port()) + "/live?session=s1";
    return open(url, tls() ? trust(ca_) : *session_tls_config(), wanted);
  }

 private:
  TestCa ca_;
  std::unique_ptr<SessionService> service_;
};

TEST_P(AnswerHead, SizeAndLineLimits) {
  struct Row {
    const char* name;
    std::size_t lines, bytes;
    std::string error;
  } rows[] = {
      {"9 KiB, past the library's own limit", 5, 9 * 1024, ""},
      {"60 KiB in one long line", 5, 60 * 1024, ""},
      {"exactly 65536 bytes", 5, 65536, ""},
      {"65537 bytes", 5, 65537, "upgrade answer head longer than 65536 bytes"},
      {"200 KiB", 5, 200 * 1024, "upgrade answer head longer than 65536 bytes"},
      {"124 header lines", 124, 0, ""},
      {"125 header lines", 125, 0, "upgrade answer head with more than 124 header lines"},
      {"124 header lines in 65536 bytes", 124, 65536, ""},
  };
  for (const auto& row : rows) {
    serve([&row](const std::string& r) { return accepting_head(r, row.lines, row.bytes); });
    EXPECT_EQ(open_here().error, row.error) << row.name;
  }
}

TEST_P(AnswerHead, BytesAfterTheAnswerAreTheFirstFrames) {
  const std::string frames = std::string("\x81\x02hi\x82\x03", 6) + "abc";
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{60 * 1024}}) {
    // One write: with a short head, answer and frames leave in one segment (one TLS record).
    serve([&](const std::string& r) { return accepting_head(r, 5, bytes) + frames; });
    const Opened o = open_here(2);
    EXPECT_EQ(o.error, "") << bytes;
    EXPECT_EQ(o.items, (std::vector<std::string>{"text hi", "binary 3"})) << bytes;
  }
}

TEST_P(AnswerHead, ChecksInTheirOrder) {
  const auto with = [](std::string status, std::string extra, bool good_accept = true) {
    return [=](const std::string& r) {
      std::string head = accepting_head(r, 4, 0, status);
      if (!good_accept) {
        const auto at = head.find("Sec-WebSocket-Accept: ") + 22;
        head.replace(at, 28, "AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
      }
      return head.insert(head.size() - 2, extra);
    };
  };
  struct Row {
    const char* name;
    std::function<std::string(const std::string&)> answer;
    bool close_after;
    std::string error;  // a prefix
  } rows[] = {
      {"HTTP/1.2 is 1.1 or higher", with("HTTP/1.2 101 Switching Protocols", ""), false, ""},
      {"HTTP/1.0", with("HTTP/1.0 101 Switching Protocols", ""), false, "upgrade answer in HTTP/1.0"},
      {"a status before the Upgrade header", with("HTTP/1.1 200 OK", "Content-Length: 0\r\n"), false,
       "upgrade refused with status 200"},
      {"a bad accept before the subprotocol",
       with("HTTP/1.1 101 Switching Protocols", "Sec-WebSocket-Protocol: chat\r\n", false), false,
       "upgrade failed: WebSocket protocol error: "},
      {"extensions are not examined",
       with("HTTP/1.1 101 Switching Protocols", "Sec-WebSocket-Extensions: permessage-deflate\r\n"), false, ""},
      {"closed in the middle of the head",
       [](const std::string&) { return std::string("HTTP/1.1 101 Switching Protocols\r\nUpgra"); }, true,
       "upgrade failed: connection closed before the answer head was complete"},
  };
  for (const auto& row : rows) {
    serve(row.answer, row.close_after);
    const std::string got = open_here().error;
    if (row.error.empty()) {
      EXPECT_EQ(got, "") << row.name;
    } else {
      EXPECT_TRUE(got.starts_with(row.error)) << row.name << ": " << got;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WsAndWss, AnswerHead, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "wss" : "ws"; });

}  // namespace
}  // namespace vl::client::test
