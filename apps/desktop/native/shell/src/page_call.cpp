/*
 * Translates between the text a page sends or receives and the shell's call and answer types. A
 * message is a kind letter, the command name, a newline and the payload: "jecho\n{}" is the
 * command "echo" with the text "{}".
 */
#include "vl/shell/page_call.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace vl::shell {
namespace {

// Upper-case digits give -1, so from_hex refuses them.
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

}  // namespace

std::expected<PageCall, std::string> decode_page_call(std::string_view message) {
  const std::size_t nl = message.find('\n');
  // The size test comes first so that message[0] exists. The kind letter also puts the newline at
  // index 1 or later, which keeps nl - 1 from wrapping.
  if (message.size() < 2 || nl == std::string_view::npos || (message[0] != 'j' && message[0] != 'b')) {
    return std::unexpected(std::string(kMalformedCall));
  }
  std::string name(message.substr(1, nl - 1));
  const std::string_view payload = message.substr(nl + 1);
  if (message[0] == 'j') return PageCall{std::move(name), std::string(payload)};
  auto bytes = from_hex(payload);
  if (!bytes) return std::unexpected(std::string(kMalformedCall));
  return PageCall{std::move(name), Bytes{std::move(*bytes)}};
}

std::string encode_page_answer(const Answer& answer) {
  // The json text is pasted in unquoted, so it must already be a JSON value.
  return std::string(answer.ok ? "{\"ok\":" : "{\"err\":") + answer.json + "}";
}

}  // namespace vl::shell
