#include "vl/capture/resample.hpp"

#include <kiss_fftr.h>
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

struct KissFree {
  void operator()(kiss_fftr_cfg cfg) const { kiss_fftr_free(cfg); }
};
using KissPlan = std::unique_ptr<kiss_fftr_state, KissFree>;

// Overlap-add of windowed-sinc filtered blocks, resampled by cutting (or zero-extending) the
// spectrum. The FFT sizes are multiples of the blocks chosen to factor into small primes; the
// filter spans one input block and is centred on its middle, which gives the delay of half an
// output block.
class FftConverter final : public SampleRateConverter {
 public:
  FftConverter(std::uint32_t rate, FftBlocks blocks) : blocks_(blocks) {
    const std::size_t g = std::gcd<std::size_t, std::size_t>(rate, kOutputRate);
    const std::size_t in_unit = rate / g;
    const std::size_t out_unit = kOutputRate / g;
    const std::size_t n = blocks.in / in_unit;
    std::size_t m = 2 * n;
    while (m % 2 != 0 || !is_smooth(m)) ++m;
    fft_in_ = in_unit * m;
    fft_out_ = out_unit * m;

    fwd_.reset(kiss_fftr_alloc(static_cast<int>(fft_in_), 0, nullptr, nullptr));
    inv_.reset(kiss_fftr_alloc(static_cast<int>(fft_out_), 1, nullptr, nullptr));
    time_in_.assign(fft_in_, 0.0f);
    freq_in_.resize(fft_in_ / 2 + 1);
    freq_out_.assign(fft_out_ / 2 + 1, kiss_fft_cpx{0.0f, 0.0f});
    time_out_.resize(fft_out_);
    overlap_.assign(fft_out_ - blocks_.out, 0.0f);
    staged_.resize(kInputFrames + blocks_.in);
    output_.resize((kInputFrames / blocks_.in + 1) * blocks_.out);
    kept_bins_ = std::min(fft_in_, fft_out_) / 2;
    design_filter(rate);
  }

  bool ready() const { return fwd_ && inv_; }

  std::span<const float> process(std::span<const float, kInputFrames> input) override {
    std::copy(input.begin(), input.end(), staged_.begin() + static_cast<std::ptrdiff_t>(saved_));
    const std::size_t total = saved_ + kInputFrames;
    const std::size_t count = total / blocks_.in;
    for (std::size_t b = 0; b < count; ++b) run_block(&staged_[b * blocks_.in], &output_[b * blocks_.out]);
    saved_ = total - count * blocks_.in;
    std::memmove(staged_.data(), staged_.data() + count * blocks_.in, saved_ * sizeof(float));
    return {output_.data(), count * blocks_.out};
  }

  std::size_t output_delay() const override { return blocks_.delay; }

 private:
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
      std::complex<double> acc = 0.0;
      const double step = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(fft_in_);
      for (std::size_t j = 0; j <= blocks_.in; ++j) acc += taps[j] * std::polar(1.0, step * static_cast<double>(j));
      filter_[k] = std::complex<float>(acc * scale);
    }
  }

  void run_block(const float* in, float* out) {
    // The FFT only reads its input, so the zeros past the block stay from the first block on.
    std::copy(in, in + blocks_.in, time_in_.begin());
    kiss_fftr(fwd_.get(), time_in_.data(), freq_in_.data());
    for (std::size_t k = 0; k < kept_bins_; ++k) {
      const std::complex<float> x(freq_in_[k].r, freq_in_[k].i);
      const std::complex<float> y = x * filter_[k];
      freq_out_[k] = {y.real(), y.imag()};
    }
    kiss_fftri(inv_.get(), freq_out_.data(), time_out_.data());
    const std::size_t tail = overlap_.size();
    for (std::size_t i = 0; i < blocks_.out; ++i) out[i] = time_out_[i] + (i < tail ? overlap_[i] : 0.0f);
    for (std::size_t j = 0; j < tail; ++j) {
      overlap_[j] = (j + blocks_.out < tail ? overlap_[j + blocks_.out] : 0.0f) + time_out_[blocks_.out + j];
    }
  }

  FftBlocks blocks_;
  std::size_t fft_in_ = 0;
  std::size_t fft_out_ = 0;
  std::size_t kept_bins_ = 0;
  KissPlan fwd_;
  KissPlan inv_;
  std::vector<std::complex<float>> filter_;
  std::vector<float> time_in_;
  std::vector<kiss_fft_cpx> freq_in_;
  std::vector<kiss_fft_cpx> freq_out_;
  std::vector<float> time_out_;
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
