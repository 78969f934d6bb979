#pragma once
// What the voice encoder's library reports of its own settings, read back for tests. Nullopt for
// a frame encoder of another kind, or when the library refuses a query.

#include <cstdint>
#include <optional>

#include "vl/encode/opus_encoder.hpp"

namespace vl::encode {

struct OpusSettings {
  std::int32_t sample_rate = 0;
  std::int32_t application = 0;
  std::int32_t signal = 0;
  std::int32_t bitrate = 0;
};

std::optional<OpusSettings> read_opus_settings(FrameEncoder& encoder);

}  // namespace vl::encode
