// Stream serial numbers: one draw from the operating system's random source per connection.

#include <cstddef>
#include <random>
#include <span>

#include "vl/encode/ogg_muxer.hpp"
#include "vl/support/system.hpp"

namespace vl::encode {

std::uint32_t draw_serial() {
  std::uint32_t serial = 0;
  // Where the system's source fails, the library's device source.
  if (!sys::random_bytes(std::as_writable_bytes(std::span(&serial, 1)))) serial = std::random_device{}();
  return serial;
}

}  // namespace vl::encode
