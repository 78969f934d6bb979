#pragma once
// What the server granted a stream of this layer, read back for tests: its fragment size in
// bytes. Nullopt for a stream of another layer.

#include <cstdint>
#include <optional>

#include "vl/capture/device_layer.hpp"

namespace vl::capture::pulse {

std::optional<std::uint32_t> granted_fragment_bytes(const Stream& stream);

}  // namespace vl::capture::pulse
