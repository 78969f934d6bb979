/*
 * Judges a complete upgrade answer head and condenses it for Beast. The checks run in a fixed
 * order and the first failure becomes the returned error text: line count, parsing, status,
 * version, Upgrade, Connection. A head that passes is rewritten rather than forwarded, so Beast
 * sees just the fixed lines and the accept value.
 */
#include "answer_gate.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cctype>

#include "text.hpp"

namespace vl::client {

namespace http = boost::beast::http;

std::expected<AnswerHead, std::string> check_answer_head(std::string_view head) {
  // Header lines: those between the status line and the empty line that ends the head.
  std::size_t lines = 0;
  // Needs a head that ends with its empty line. The last header line's CRLF sits at size - 4 and
  // stops the loop, so a status line with two headers counts 2 and one with none counts 0.
  for (std::size_t at = head.find("\r\n"); at + 4 < head.size(); at = head.find("\r\n", at + 2)) ++lines;
  if (lines > kMaxAnswerLines) {
    return std::unexpected("upgrade answer head with more than " + std::to_string(kMaxAnswerLines) + " header lines");
  }
  // The parser knows HTTP/1.0 and 1.1 only; a later 1.x (or 2 and on) passes as 1.1.
  std::string later;
  const auto digit = [&](std::size_t i) { return std::isdigit(static_cast<unsigned char>(head[i])) != 0; };
  // Major and minor digit are read as one number: 1.1 gives 11 and stays, 1.2 gives 12 and is
  // rewritten.
  if (head.size() > 9 && head.starts_with("HTTP/") && digit(5) && head[6] == '.' && digit(7) &&
      (head[5] - '0') * 10 + (head[7] - '0') > 11) {
    later = std::string(head);
    later.replace(5, 3, "1.1");
    // The view now points into later, which is declared outside this block so that it outlives the
    // parsing.
    head = later;
  }
  http::response_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(kMaxAnswerHead));
  parser.skip(true);  // a refusal's body is never read
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(head.data(), head.size()), ec);
  if (ec || !parser.is_header_done()) {
    return std::unexpected("upgrade answer not understood: " + (ec ? ec.message() : std::string("incomplete head")));
  }
  const auto& res = parser.get();
  if (res.result_int() != 101) return std::unexpected("upgrade refused with status " + std::to_string(res.result_int()));
  if (res.version() < 11) {
    return std::unexpected("upgrade answer in HTTP/" + std::to_string(res.version() / 10) + "." +
                           std::to_string(res.version() % 10));
  }
  if (const auto it = res.find(http::field::upgrade); it == res.end() || !iequals(it->value(), "websocket")) {
    return std::unexpected(std::string("upgrade answer without Upgrade: websocket"));
  }
  if (const auto it = res.find(http::field::connection); it == res.end() || !iequals(it->value(), "upgrade")) {
    return std::unexpected(std::string("upgrade answer without Connection: upgrade"));
  }
  AnswerHead out;
  out.subprotocol = res.find(http::field::sec_websocket_protocol) != res.end();
  out.compact = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
  // A missing accept value is left out here, so it is Beast that refuses the answer.
  if (const auto it = res.find(http::field::sec_websocket_accept); it != res.end()) {
    out.compact += "Sec-WebSocket-Accept: " + std::string(it->value()) + "\r\n";
  }
  out.compact += "\r\n";
  return out;
}

}  // namespace vl::client
