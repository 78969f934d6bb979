#include "vl/capture/resample.hpp"

#include "lane_fft.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <numeric>
#include <vector>

namespace vl::capture {
namespace {

constexpr std::size_t kMaxFftBlock = 2048;
// A prime factor this large in the block makes the FFT's generic butterfly dominate.
constexpr std::size_t kMaxFftPrime = 64;

std::size_t largest_prime_factor(std::size_t v) {
  std::size_t largest = 1;
  for (std::size_t p = 2; p * p <= v; ++p) {
    while (v % p == 0) {
      largest = p;
      v /= p;
    }
  }
  return v > 1 ? std::max(largest, v) : largest;
}

bool is_smooth(std::size_t v) { return largest_prime_factor(v) <= 7; }

// The filter's design attenuation. Measured through the whole converter, what a tone above the
// band leaves in the output lies well below it, under the 16-bit floor.
constexpr double kAttenuationDb = 85.0;

// The modified Bessel function of the first kind, order 0, by its power series.
double bessel_i0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 200 && term > sum * 1e-17; ++k) {
    const double half = x / (2.0 * k);
    term *= half * half;
    sum += term;
  }
  return sum;
}

// Overlap-add of windowed-sinc filtered blocks, resampled by cutting (or zero-extending) the
// spectrum. The FFT sizes are multiples of the blocks chosen to factor into small primes; the
// filter spans one input block and is centred on its middle, which gives the delay of half an
// output block.
//
// The blocks that one chunk completes (at most four: a block is at least 256 frames) go through
// the transforms together, one in each lane of the FFT. Each block's real samples are packed
// into a complex sequence of half the length (even samples as real parts, odd ones as
// imaginary parts), so both transforms run at half their size.
class FftConverter final : public SampleRateConverter {
 public:
  FftConverter(std::uint32_t rate, FftBlocks blocks)
      : blocks_(blocks), fft_in_(fft_size(rate, blocks, rate)), fft_out_(fft_size(rate, blocks, kOutputRate)),
        forward_(fft_in_ / 2), inverse_(fft_out_ / 2) {
    packed_in_.assign(fft_in_ / 2, detail::LaneComplex{});
    spectrum_.resize(fft_in_ / 2);
    product_.assign(fft_out_ / 2 + 1, detail::LaneComplex{});
    packed_out_.resize(fft_out_ / 2);
    time_out_.resize(fft_out_ / 2);
    overlap_.assign(fft_out_ - blocks_.out, 0.0f);
    staged_.resize(kInputFrames + blocks_.in);
    output_.resize((kInputFrames / blocks_.in + 1) * blocks_.out);
    kept_bins_ = std::min(fft_in_, fft_out_) / 2;
    unpack_.resize(kept_bins_);
    for (std::size_t k = 0; k < kept_bins_; ++k) unpack_[k] = unit(-static_cast<double>(k) / static_cast<double>(fft_in_));
    pack_.resize(fft_out_ / 2);
    for (std::size_t k = 0; k < pack_.size(); ++k) pack_[k] = unit(static_cast<double>(k) / static_cast<double>(fft_out_));
    design_filter(rate);
  }

  bool ready() const { return forward_.ready() && inverse_.ready(); }

  std::span<const float> process(std::span<const float, kInputFrames> input) override {
    std::copy(input.begin(), input.end(), staged_.begin() + static_cast<std::ptrdiff_t>(saved_));
    const std::size_t total = saved_ + kInputFrames;
    const std::size_t count = total / blocks_.in;
    for (std::size_t b = 0; b < count; b += detail::kLanes) {
      run_blocks(&staged_[b * blocks_.in], std::min(detail::kLanes, count - b), &output_[b * blocks_.out]);
    }
    saved_ = total - count * blocks_.in;
    std::memmove(staged_.data(), staged_.data() + count * blocks_.in, saved_ * sizeof(float));
    return {output_.data(), count * blocks_.out};
  }

  std::size_t output_delay() const override { return blocks_.delay; }

 private:
  // The FFT size on the side of `side_rate` (the device's or the output's): a multiple of the
  // block's units whose multiplier is even and factors into primes up to 7.
  static std::size_t fft_size(std::uint32_t rate, FftBlocks blocks, std::uint32_t side_rate) {
    const std::size_t g = std::gcd<std::size_t, std::size_t>(rate, kOutputRate);
    const std::size_t n = blocks.in / (rate / g);
    std::size_t m = 2 * n;
    while (m % 2 != 0 || !is_smooth(m)) ++m;
    return side_rate / g * m;
  }

  // e^(2 pi i turns).
  static std::complex<float> unit(double turns) {
    const double a = 2.0 * std::numbers::pi * turns;
    return {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
  }

  // A Kaiser-windowed sinc over one input block, centred on its middle (which gives the delay of
  // half an output block), with unit gain at DC. Its stopband begins at the lower Nyquist
  // frequency: each block's spectrum is cut there, and whatever the filter left above the cut
  // would be smeared over the whole block's output. The transition band is as narrow as the
  // block's length allows at the design attenuation. Stored as its spectrum, scaled for the
  // unnormalised inverse FFT.
  void design_filter(std::uint32_t rate) {
    const double len = static_cast<double>(blocks_.in);
    const double nyquist = std::min<double>(rate, kOutputRate) / 2.0;
    const double transition = (kAttenuationDb - 7.95) / (14.36 * len) * rate;  // Kaiser's estimate, in Hz
    const double cutoff = (nyquist - transition / 2.0) / rate;                 // cycles per sample
    const double beta = 0.1102 * (kAttenuationDb - 8.7);
    const double window_scale = 1.0 / bessel_i0(beta);
    std::vector<double> taps(blocks_.in + 1);
    double sum = 0.0;
    for (std::size_t j = 0; j <= blocks_.in; ++j) {
      const double x = 2.0 * static_cast<double>(j) / len - 1.0;  // -1 .. 1 across the block
      const double w = bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - x * x))) * window_scale;
      const double t = static_cast<double>(j) - len / 2.0;
      const double arg = 2.0 * cutoff * t;
      const double sinc = arg == 0.0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
      taps[j] = w * 2.0 * cutoff * sinc;
      sum += taps[j];
    }
    filter_.resize(kept_bins_);
    const double scale = 1.0 / (sum * static_cast<double>(fft_in_));
    for (std::size_t k = 0; k < kept_bins_; ++k) {
      // The taps' transform at bin k, with the rotation by each tap's place stepped on.
      const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(fft_in_));
      std::complex<double> turn = 1.0;
      std::complex<double> acc = 0.0;
      for (std::size_t j = 0; j <= blocks_.in; ++j) {
        acc += taps[j] * turn;
        turn *= step;
        // Renormalised now and then, so that rounding does not pile up over the taps.
        if (j % 64 == 63) turn = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * (j + 1) % fft_in_) / static_cast<double>(fft_in_));
      }
      filter_[k] = std::complex<float>(acc * scale);
    }
  }

  // Filters and resamples `count` (1 to 4) consecutive blocks of `in`, writing `count` output
  // blocks to `out` in order.
  void run_blocks(const float* in, std::size_t count, float* out) {
    const std::size_t len = blocks_.in;
    // Packed: even samples as real parts, odd ones as imaginary parts. The FFT only reads its
    // input, so the zeros past the block stay from the first call on (and in unused lanes, the
    // zeros or an earlier block, whose output is not taken).
    for (std::size_t b = 0; b < count; ++b) {
      const float* x = in + b * len;
      for (std::size_t i = 0; i + 1 < len; i += 2) {
        packed_in_[i / 2].re[b] = x[i];
        packed_in_[i / 2].im[b] = x[i + 1];
      }
      if (len % 2 != 0) {
        packed_in_[len / 2].re[b] = x[len - 1];
        packed_in_[len / 2].im[b] = 0.0f;
      }
    }
    forward_.forward(packed_in_.data(), spectrum_.data(), (len + 1) / 2);

    // The real input's spectrum from the packed one, times the filter, packed again for the
    // inverse: bins past the kept ones stay 0.
    const std::size_t half_in = fft_in_ / 2;
    for (std::size_t k = 0; k < kept_bins_; ++k) {
      const detail::LaneComplex& z = spectrum_[k];
      const detail::LaneComplex& m = spectrum_[(half_in - k) % half_in];
      // Even samples' spectrum e = (z + conj m) / 2, odd samples' o = (z - conj m) / 2i.
      const detail::Lanes er = (z.re + m.re) * 0.5f;
      const detail::Lanes ei = (z.im - m.im) * 0.5f;
      const detail::Lanes orr = (z.im + m.im) * 0.5f;
      const detail::Lanes oi = (m.re - z.re) * 0.5f;
      const float wr = unpack_[k].real();
      const float wi = unpack_[k].imag();
      const detail::Lanes xr = er + orr * wr - oi * wi;
      const detail::Lanes xi = ei + orr * wi + oi * wr;
      const float hr = filter_[k].real();
      const float hi = filter_[k].imag();
      product_[k] = {xr * hr - xi * hi, xr * hi + xi * hr};
    }
    const std::size_t half_out = fft_out_ / 2;
    for (std::size_t k = 0; k < half_out; ++k) {
      const detail::LaneComplex& y = product_[k];
      const detail::LaneComplex& c = product_[half_out - k];
      // a = y + conj c (even samples), b = (y - conj c) e^(2 pi i k / n) (odd samples); a + i b.
      const detail::Lanes ar = y.re + c.re;
      const detail::Lanes ai = y.im - c.im;
      const detail::Lanes dr = y.re - c.re;
      const detail::Lanes di = y.im + c.im;
      const float wr = pack_[k].real();
      const float wi = pack_[k].imag();
      const detail::Lanes br = dr * wr - di * wi;
      const detail::Lanes bi = dr * wi + di * wr;
      packed_out_[k] = {ar - bi, ai + br};
    }
    inverse_.inverse(packed_out_.data(), time_out_.data());

    const std::size_t tail = overlap_.size();
    const auto sample = [this](std::size_t b, std::size_t i) {
      const detail::LaneComplex& v = time_out_[i / 2];
      return i % 2 == 0 ? v.re[b] : v.im[b];
    };
    for (std::size_t b = 0; b < count; ++b) {
      float* o = out + b * blocks_.out;
      for (std::size_t i = 0; i < blocks_.out; ++i) o[i] = sample(b, i) + (i < tail ? overlap_[i] : 0.0f);
      for (std::size_t j = 0; j < tail; ++j) {
        overlap_[j] = (j + blocks_.out < tail ? overlap_[j + blocks_.out] : 0.0f) + sample(b, blocks_.out + j);
      }
    }
  }

  FftBlocks blocks_;
  std::size_t fft_in_ = 0;
  std::size_t fft_out_ = 0;
  std::size_t kept_bins_ = 0;
  detail::LaneFft forward_;
  detail::LaneFft inverse_;
  std::vector<std::complex<float>> filter_;
  std::vector<std::complex<float>> unpack_;  // e^(-2 pi i k / fft_in)
  std::vector<std::complex<float>> pack_;    // e^(2 pi i k / fft_out)
  std::vector<detail::LaneComplex> packed_in_;
  std::vector<detail::LaneComplex> spectrum_;
  std::vector<detail::LaneComplex> product_;
  std::vector<detail::LaneComplex> packed_out_;
  std::vector<detail::LaneComplex> time_out_;
  std::vector<float> overlap_;
  std::vector<float> staged_;  // input frames not yet filling a block, then the new chunk
  std::size_t saved_ = 0;
  std::vector<float> output_;
};

struct SoxrDelete {
  void operator()(soxr_t s) const { soxr_delete(s); }
};

// libsoxr at high quality. It compensates its own delay, so nothing is dropped at the start; its
// output comes in bursts.
class SoxrConverter final : public SampleRateConverter {
 public:
  explicit SoxrConverter(soxr_t s, std::uint32_t rate)
      : soxr_(s), output_(2 * kInputFrames * kOutputRate / rate + 64) {}

  std::span<const float> process(std::span<const float, kInputFrames> input) override {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    while (true) {
      std::size_t in_done = 0;
      std::size_t out_done = 0;
      soxr_process(soxr_.get(), input.data() + consumed, input.size() - consumed, &in_done,
                   output_.data() + produced, output_.size() - produced, &out_done);
      consumed += in_done;
      produced += out_done;
      if (consumed == input.size() && produced < output_.size()) break;
      output_.resize(output_.size() * 2);
    }
    return {output_.data(), produced};
  }

  std::size_t output_delay() const override { return 0; }

 private:
  std::unique_ptr<soxr, SoxrDelete> soxr_;
  std::vector<float> output_;
};

}  // namespace

FftBlocks fft_blocks(std::uint32_t rate) {
  const std::size_t g = std::gcd<std::size_t, std::size_t>(rate, kOutputRate);
  const std::size_t in_unit = rate / g;
  const std::size_t out_unit = kOutputRate / g;
  const std::size_t n = std::max<std::size_t>(1, (256 + in_unit - 1) / in_unit);
  return {n * in_unit, n * out_unit, n * out_unit / 2};
}

bool uses_fft_converter(std::uint32_t rate) {
  if (rate == 0) return false;
  const FftBlocks blocks = fft_blocks(rate);
  const std::size_t in_unit = rate / std::gcd<std::size_t, std::size_t>(rate, kOutputRate);
  return blocks.in <= kMaxFftBlock && largest_prime_factor(in_unit) <= kMaxFftPrime;
}

std::expected<std::unique_ptr<SampleRateConverter>, std::string> make_fft_converter(std::uint32_t rate) {
  if (rate == 0 || rate == kOutputRate) return std::unexpected("no conversion needed for " + std::to_string(rate) + " Hz");
  auto converter = std::make_unique<FftConverter>(rate, fft_blocks(rate));
  if (!converter->ready()) return std::unexpected("FFT plan failed for " + std::to_string(rate) + " Hz");
  return converter;
}

std::expected<std::unique_ptr<SampleRateConverter>, std::string> make_soxr_converter(std::uint32_t rate) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t error = nullptr;
  soxr_t s = soxr_create(rate, kOutputRate, 1, &error, &io, &quality, nullptr);
  if (error) {
    soxr_delete(s);
    return std::unexpected(std::string("resampler: ") + error);
  }
  return std::make_unique<SoxrConverter>(s, rate);
}

std::expected<std::unique_ptr<SampleRateConverter>, std::string> make_converter(std::uint32_t rate) {
  if (uses_fft_converter(rate)) return make_fft_converter(rate);
  return make_soxr_converter(rate);
}

}  // namespace vl::capture
