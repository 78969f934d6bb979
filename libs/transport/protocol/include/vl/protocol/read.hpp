#pragma once
// Reading the session service's text frames into server messages.
//
// A frame is refused whole, never repaired: the result is the first error met, as one text. Errors
// in the JSON text end with " at line {} column {}" (columns count bytes); errors in converting
// the values to fields and the protocol's rules (validate.hpp) carry no position. The order of the
// work is fixed: the text up to the end of the message (the tag checked as soon as it is read),
// then the fields, then nothing but white space after the message, then validation.
//
// Pure; calls are independent and may run on any thread.

#include <expected>
#include <string>
#include <string_view>

#include "vl/protocol/messages.hpp"

namespace vl::protocol {

std::expected<ServerMessage, std::string> parse_server_message(std::string_view text);

// The kind of a whole text, read as a record with the single text field "type" (object or array
// form, other keys ignored, nothing but white space after it). It names a refused frame; its
// string need not be one of the tags.
struct Typed {
  std::string type;
  friend bool operator==(const Typed&, const Typed&) = default;
};

std::expected<Typed, std::string> read_typed(std::string_view text);

}  // namespace vl::protocol
