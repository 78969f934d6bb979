#pragma once
// Sample-rate conversion of one mono stream to 16000 Hz, in fixed input chunks of 1024 frames.
//
// The FFT converter works on blocks of n * rate / g input frames and n * 16000 / g output frames
// (g = gcd(rate, 16000), n = max(1, ceil(256 / (rate / g)))) and delays its output by half an
// output block. Rates whose block would exceed 2048 input frames, or whose block sizes hold a
// large prime factor, would make the FFT converter slow; they go to a bounded-cost converter
// behind the same interface (delay 0: it compensates internally).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vl::capture {

inline constexpr std::uint32_t kOutputRate = 16000;
inline constexpr std::uint32_t kMinDeviceRate = 8000;
inline constexpr std::uint32_t kMaxDeviceRate = 384000;

class SampleRateConverter {
 public:
  static constexpr std::size_t kInputFrames = 1024;

  virtual ~SampleRateConverter() = default;
  // Consumes exactly kInputFrames frames and returns the output frames ready now (their number
  // varies from call to call). The view stays valid until the next call.
  virtual std::span<const float> process(std::span<const float, kInputFrames> input) = 0;
  // Output frames to drop at the start of a stream so that the timeline stays aligned.
  virtual std::size_t output_delay() const = 0;
};

struct FftBlocks {
  std::size_t in = 0;     // input frames per FFT block
  std::size_t out = 0;    // output frames per FFT block
  std::size_t delay = 0;  // output delay, out / 2
  bool operator==(const FftBlocks&) const = default;
};

// The FFT converter's blocks for `rate`, whatever their size.
FftBlocks fft_blocks(std::uint32_t rate);

// Whether `rate` is converted by the FFT converter (else by the bounded-cost one).
bool uses_fft_converter(std::uint32_t rate);

// A converter from `rate` (kMinDeviceRate..kMaxDeviceRate, not 16000) to 16000 Hz; an error text
// when it cannot be built.
std::expected<std::unique_ptr<SampleRateConverter>, std::string> make_converter(std::uint32_t rate);

// The two implementations, for tests and benchmarks that want one of them explicitly.
std::expected<std::unique_ptr<SampleRateConverter>, std::string> make_fft_converter(std::uint32_t rate);
std::expected<std::unique_ptr<SampleRateConverter>, std::string> make_soxr_converter(std::uint32_t rate);

}  // namespace vl::capture
