#pragma once
// A later start's hand-over as it travels between two starts of the program: one JSON object
// {"args": [text...], "cwd": text}, at most 64 KiB.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vl/platform/instance_channel.hpp"

namespace vl::platform {

inline constexpr std::size_t kHandoverMaxBytes = 64 * 1024;

std::string handover_json(const Handover& h);
// None for anything malformed.
std::optional<Handover> read_handover(std::string_view json);

}  // namespace vl::platform
