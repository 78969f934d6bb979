#pragma once
// Reading a server text frame, through the protocol library.

#include <expected>
#include <string>
#include <string_view>

#include "vl/protocol/messages.hpp"

namespace vl::client {

std::expected<protocol::ServerMessage, std::string> read_server_text(std::string_view text);

}  // namespace vl::client
