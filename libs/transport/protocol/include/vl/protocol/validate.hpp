#pragma once
// The protocol's rules on a server message that has been read. The rules of each variant run in a
// fixed order; the first that fails gives the error text. Passing rules allocate nothing.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vl/protocol/messages.hpp"

namespace vl::protocol {

using Validation = std::expected<void, std::string>;

// Pure; any thread.
Validation validate_server_message(const ServerMessage& message);

// The rules on Card.also, Card.source and CatchUpResult.alerts, in their order.
Validation validate_also(const std::vector<CardAlso>& also);
Validation validate_source(const WebSource& source);
Validation validate_alerts(const std::vector<Fragment>& alerts);

// Length in UTF-16 code units, counted from the UTF-8 bytes without decoding.
std::uint64_t utf16_len(std::string_view text);

// The white space that may not follow the scheme of a link (the set JavaScript's \s matches).
inline constexpr std::array<char32_t, 25> link_white_space{
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
    0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};

// "https://" or "http://" (ASCII case-insensitive), then something without link white space.
bool is_http_link(std::string_view text);

// "data:image/png;base64," then base64 characters, "=" only at the end and not alone.
bool is_png_data_url(std::string_view text);

}  // namespace vl::protocol
