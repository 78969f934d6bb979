// Any bytes as a server frame. Traps when:
// - a frame that reads does not read back the same from its pages' form;
// - a frame that reads in the object form is named otherwise by read_typed;
// - the JSON text reader and the independent validator disagree outside the reader's own rules.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "differential.hpp"
#include "vl/protocol/pages.hpp"
#include "vl/protocol/read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto message = vl::protocol::parse_server_message(text);
  const auto typed = vl::protocol::read_typed(text);
  if (message) {
    const auto again = vl::protocol::parse_server_message(vl::protocol::serialize_server_message(*message));
    if (!again || *again != *message) __builtin_trap();
    const auto first = text.find_first_not_of(" \t\r\n");
    if (text[first] == '{' && (!typed || typed->type != vl::protocol::server_message_tag_of(*message))) {
      __builtin_trap();
    }
  }
  if (!vl::json::testing::agrees_with_validator(text)) __builtin_trap();
  return 0;
}
