// Stream serial numbers: one draw from the operating system's random source per connection.

#include <sys/random.h>

#include <cerrno>
#include <random>

#include "vl/encode/ogg_muxer.hpp"

namespace vl::encode {

std::uint32_t draw_serial() {
  std::uint32_t serial = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&serial);
  std::size_t got = 0;
  while (got < sizeof serial) {
    const ssize_t n = getrandom(bytes + got, sizeof serial - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // Without getrandom (an old kernel), the library's device source.
  if (got < sizeof serial) serial = std::random_device{}();
  return serial;
}

}  // namespace vl::encode
