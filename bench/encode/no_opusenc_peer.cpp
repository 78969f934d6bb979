#include "opusenc_peer.hpp"

// Windows: Debian's opusenc is a Linux program, and none is built for the target.
std::expected<double, std::string> best_opusenc_seconds(const std::vector<std::int16_t>&, int, int) {
  return std::unexpected(std::string("no opusenc for Windows"));
}
