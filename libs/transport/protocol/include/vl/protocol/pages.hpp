#pragma once
// A server message in the form the pages receive it: compact JSON, "type" first, members in
// declaration order, unknown keys gone. Absent optional members are left out, absent nullable ones
// are written as null.

#include <string>

#include "vl/protocol/messages.hpp"

namespace vl::protocol {

// Cannot fail. Appends to `out` (one pass, no intermediate document).
void serialize_server_message(const ServerMessage& message, std::string& out);

inline std::string serialize_server_message(const ServerMessage& message) {
  std::string out;
  serialize_server_message(message, out);
  return out;
}

}  // namespace vl::protocol
