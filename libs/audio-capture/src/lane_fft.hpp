#pragma once
// A mixed-radix complex FFT that runs four transforms of one size at once, one in each lane of a
// vector of four floats. The sample-rate converter puts the (up to four) blocks of one input
// chunk in the lanes, so each butterfly does four blocks' work in the vector unit.
//
// Stockham's self-sorting form: every stage reads its input with the stride n / p and writes
// its butterflies' outputs to their final order, so no bit reversal is needed. Radices 2, 3, 4
// and 5 have their own butterflies; any other odd factor uses the symmetric one (pairs of inputs
// r and p - r share their cosines and sines), unrolled for 7. Unnormalised in both directions: the inverse of the
// forward transform gives n times the input.

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace vl::capture::detail {

typedef float Lanes __attribute__((vector_size(16)));
inline constexpr std::size_t kLanes = 4;

struct LaneComplex {
  Lanes re;
  Lanes im;
};

// Factors above this stay in one generic butterfly (the converter's sizes have none above 64).
inline constexpr std::size_t kMaxRadix = 64;

class LaneFft {
 public:
  explicit LaneFft(std::size_t n) : n_(n), work_(n) {
    std::size_t left = n;
    std::vector<std::size_t> radices;
    // A lone 2 goes first: with the upper half of the input zero (as the converter's blocks are),
    // that stage only copies.
    if (left % 2 == 0 && left % 4 != 0) {
      radices.push_back(2);
      left /= 2;
    }
    while (left % 4 == 0) {
      radices.push_back(4);
      left /= 4;
    }
    if (left % 2 == 0) {
      radices.push_back(2);
      left /= 2;
    }
    for (std::size_t p = 3; left > 1; p += 2) {
      while (left % p == 0) {
        radices.push_back(p);
        left /= p;
      }
      if (p * p > left && left > 1) {
        radices.push_back(left);
        left = 1;
      }
    }
    std::size_t ns = 1;
    for (std::size_t p : radices) {
      Stage s{p, ns, twiddles_.size(), roots_.size()};
      for (std::size_t k = 0; k < ns; ++k) {
        for (std::size_t r = 1; r < p; ++r) twiddles_.push_back(root(r * k, ns * p));
      }
      for (std::size_t t = 0; t < p; ++t) roots_.push_back(root(t, p));
      stages_.push_back(s);
      ns *= p;
    }
  }

  std::size_t size() const { return n_; }
  // Whether every factor fits a butterfly.
  bool ready() const {
    for (const Stage& s : stages_) {
      if (s.p > kMaxRadix) return false;
    }
    return true;
  }

  // `out` = the transform of `in` (n values each; they must not overlap). `in` is left as it was.
  // Only its first `nonzero` values are read: the rest count as 0.
  void forward(const LaneComplex* in, LaneComplex* out, std::size_t nonzero) { run<false>(in, out, nonzero); }
  void forward(const LaneComplex* in, LaneComplex* out) { run<false>(in, out, n_); }
  void inverse(const LaneComplex* in, LaneComplex* out) { run<true>(in, out, n_); }

 private:
  struct Stage {
    std::size_t p;      // the radix
    std::size_t ns;     // the length of the sub-transforms already done
    std::size_t tw;     // where its twiddles begin: (p - 1) for each k < ns
    std::size_t roots;  // where its p-th roots of unity begin
  };

  // e^(-2 pi i t / n), the forward transform's sign.
  static std::complex<float> root(std::size_t t, std::size_t n) {
    const double a = -2.0 * std::numbers::pi * static_cast<double>(t % n) / static_cast<double>(n);
    return {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
  }

  template <bool Inverse>
  static LaneComplex times(const LaneComplex& a, std::complex<float> w) {
    const float wr = w.real();
    const float wi = Inverse ? -w.imag() : w.imag();
    return {a.re * wr - a.im * wi, a.re * wi + a.im * wr};
  }

  template <bool Inverse>
  void run(const LaneComplex* in, LaneComplex* out, std::size_t nonzero) {
    const std::size_t count = stages_.size();
    if (count == 0) {
      for (std::size_t i = 0; i < n_; ++i) out[i] = i < nonzero ? in[i] : LaneComplex{};
      return;
    }
    const LaneComplex* from = in;
    for (std::size_t s = 0; s < count; ++s) {
      // The last stage writes `out`; the ones before alternate so that it does.
      LaneComplex* to = (count - 1 - s) % 2 == 0 ? out : work_.data();
      stage<Inverse>(stages_[s], from, to, s == 0 ? nonzero : n_);
      from = to;
    }
  }

  // Forward: b_q = c - i t and b_(p-q) = c + i t; the inverse turns the other way.
  template <bool Inverse>
  static void turn_out(Lanes cre, Lanes cim, Lanes tre, Lanes tim, LaneComplex& bq, LaneComplex& bpq) {
    if (Inverse) {
      bq = {cre - tim, cim + tre};
      bpq = {cre + tim, cim - tre};
    } else {
      bq = {cre + tim, cim - tre};
      bpq = {cre - tim, cim + tre};
    }
  }

  template <bool Inverse>
  void stage(const Stage& st, const LaneComplex* x, LaneComplex* y, std::size_t nonzero) const {
    switch (st.p) {
      case 2:
        return radix<Inverse, 2>(st, x, y, nonzero);
      case 3:
        return radix<Inverse, 3>(st, x, y, nonzero);
      case 4:
        return radix<Inverse, 4>(st, x, y, nonzero);
      case 5:
        return radix<Inverse, 5>(st, x, y, nonzero);
      case 7:
        return radix<Inverse, 7>(st, x, y, nonzero);
      default:
        return radix<Inverse, 0>(st, x, y, nonzero);
    }
  }

  // One stage of radix P (0: any other odd radix, st.p), its inputs read, turned by their
  // twiddles and put through the butterfly.
  template <bool Inverse, std::size_t P>
  void radix(const Stage& st, const LaneComplex* x, LaneComplex* y, std::size_t nonzero) const {
    const std::size_t p = P == 0 ? st.p : P;
    const std::size_t ns = st.ns;
    const std::size_t step = n_ / p;
    const std::complex<float>* tw = twiddles_.data() + st.tw;
    const std::complex<float>* roots = roots_.data() + st.roots;
    LaneComplex a[P == 0 ? kMaxRadix : P];
    for (std::size_t jb = 0; jb < step; jb += ns) {
      for (std::size_t k = 0; k < ns; ++k) {
        const std::size_t j = jb + k;
        if (nonzero < n_) {
          // The first stage (no twiddles), of an input whose tail is zero.
          for (std::size_t r = 0; r < p; ++r) a[r] = j + r * step < nonzero ? x[j + r * step] : LaneComplex{};
        } else if (k == 0) {
          for (std::size_t r = 0; r < p; ++r) a[r] = x[j + r * step];
        } else {
          a[0] = x[j];
          const std::complex<float>* w = tw + k * (p - 1) - 1;
          for (std::size_t r = 1; r < p; ++r) a[r] = times<Inverse>(x[j + r * step], w[r]);
        }
        butterfly<Inverse, P>(a, p, roots, y + jb * p + k, ns);
      }
    }
  }

  template <bool Inverse, std::size_t P>
  static void butterfly(const LaneComplex* a, std::size_t p, const std::complex<float>* roots, LaneComplex* b,
                        std::size_t ns) {
    if constexpr (P == 2) {
      b[0] = {a[0].re + a[1].re, a[0].im + a[1].im};
      b[ns] = {a[0].re - a[1].re, a[0].im - a[1].im};
    } else if constexpr (P == 4) {
      const LaneComplex t0{a[0].re + a[2].re, a[0].im + a[2].im};
      const LaneComplex t1{a[0].re - a[2].re, a[0].im - a[2].im};
      const LaneComplex t2{a[1].re + a[3].re, a[1].im + a[3].im};
      // (a1 - a3) turned by -i (forward) or +i (inverse).
      const LaneComplex t3 = Inverse ? LaneComplex{a[3].im - a[1].im, a[1].re - a[3].re}
                                     : LaneComplex{a[1].im - a[3].im, a[3].re - a[1].re};
      b[0] = {t0.re + t2.re, t0.im + t2.im};
      b[ns] = {t1.re + t3.re, t1.im + t3.im};
      b[2 * ns] = {t0.re - t2.re, t0.im - t2.im};
      b[3 * ns] = {t1.re - t3.re, t1.im - t3.im};
    } else if constexpr (P == 3) {
      constexpr float kSin = 0.866025403784438647f;  // sin(2 pi / 3)
      const Lanes sre = a[1].re + a[2].re;
      const Lanes sim = a[1].im + a[2].im;
      b[0] = {a[0].re + sre, a[0].im + sim};
      turn_out<Inverse>(a[0].re - 0.5f * sre, a[0].im - 0.5f * sim, kSin * (a[1].re - a[2].re),
                        kSin * (a[1].im - a[2].im), b[ns], b[2 * ns]);
    } else if constexpr (P == 5) {
      constexpr float kC1 = 0.309016994374947424f;   // cos(2 pi / 5)
      constexpr float kC2 = -0.809016994374947424f;  // cos(4 pi / 5)
      constexpr float kS1 = 0.951056516295153572f;   // sin(2 pi / 5)
      constexpr float kS2 = 0.587785252292473129f;   // sin(4 pi / 5)
      const LaneComplex s1{a[1].re + a[4].re, a[1].im + a[4].im};
      const LaneComplex d1{a[1].re - a[4].re, a[1].im - a[4].im};
      const LaneComplex s2{a[2].re + a[3].re, a[2].im + a[3].im};
      const LaneComplex d2{a[2].re - a[3].re, a[2].im - a[3].im};
      b[0] = {a[0].re + s1.re + s2.re, a[0].im + s1.im + s2.im};
      turn_out<Inverse>(a[0].re + kC1 * s1.re + kC2 * s2.re, a[0].im + kC1 * s1.im + kC2 * s2.im,
                        kS1 * d1.re + kS2 * d2.re, kS1 * d1.im + kS2 * d2.im, b[ns], b[4 * ns]);
      turn_out<Inverse>(a[0].re + kC2 * s1.re + kC1 * s2.re, a[0].im + kC2 * s1.im + kC1 * s2.im,
                        kS2 * d1.re - kS1 * d2.re, kS2 * d1.im - kS1 * d2.im, b[2 * ns], b[3 * ns]);
    } else {
      odd<Inverse, P>(a, p, roots, b, ns);
    }
  }

  // The DFT of odd length p: with S = a_r + a_(p-r) and D = a_r - a_(p-r),
  // b_q = a_0 + sum over r of (cos(2 pi r q / p) S -/+ i sin(2 pi r q / p) D).
  // P is the radix when it is known at compile time (0 otherwise).
  template <bool Inverse, std::size_t P>
  static void odd(const LaneComplex* a, std::size_t runtime_p, const std::complex<float>* roots, LaneComplex* b,
                  std::size_t ns) {
    const std::size_t p = P == 0 ? runtime_p : P;
    const std::size_t half = p / 2;
    LaneComplex sum[P == 0 ? kMaxRadix / 2 : P / 2];
    LaneComplex diff[P == 0 ? kMaxRadix / 2 : P / 2];
    LaneComplex b0 = a[0];
    for (std::size_t r = 1; r <= half; ++r) {
      sum[r - 1] = {a[r].re + a[p - r].re, a[r].im + a[p - r].im};
      diff[r - 1] = {a[r].re - a[p - r].re, a[r].im - a[p - r].im};
      b0.re += sum[r - 1].re;
      b0.im += sum[r - 1].im;
    }
    b[0] = b0;
    for (std::size_t q = 1; q <= half; ++q) {
      // roots[t] = cos(2 pi t / p) - i sin(2 pi t / p).
      Lanes cre = a[0].re;
      Lanes cim = a[0].im;
      Lanes sre{};
      Lanes sim{};
      std::size_t t = 0;
      for (std::size_t r = 1; r <= half; ++r) {
        t += q;
        if (t >= p) t -= p;
        const float c = roots[t].real();
        const float s = -roots[t].imag();
        cre += sum[r - 1].re * c;
        cim += sum[r - 1].im * c;
        sre += diff[r - 1].re * s;
        sim += diff[r - 1].im * s;
      }
      // Forward: b_q = C - i S' and b_(p-q) = C + i S', with S' = sum sin * D.
      if (Inverse) {
        b[q * ns] = {cre - sim, cim + sre};
        b[(p - q) * ns] = {cre + sim, cim - sre};
      } else {
        b[q * ns] = {cre + sim, cim - sre};
        b[(p - q) * ns] = {cre - sim, cim + sre};
      }
    }
  }

  std::size_t n_;
  std::vector<Stage> stages_;
  std::vector<std::complex<float>> twiddles_;
  std::vector<std::complex<float>> roots_;
  std::vector<LaneComplex> work_;
};

}  // namespace vl::capture::detail
