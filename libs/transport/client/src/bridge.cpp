/*
 * Passes server text to the protocol library's parser and returns its message or error unchanged.
 */
#include "bridge.hpp"

#include "vl/protocol/read.hpp"

namespace vl::client {

std::expected<protocol::ServerMessage, std::string> read_server_text(std::string_view text) {
  return protocol::parse_server_message(text);
}

}  // namespace vl::client
