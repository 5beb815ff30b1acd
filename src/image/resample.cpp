#include "image/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zorv::image {
namespace {

constexpr int kWeightBits = 14;  // weights: 1.0 is 1 << 14
constexpr int kMiddleBits = 6;   // intermediate samples between the passes: value * 64, int16
constexpr int kTapAlign = 8;     // horizontal weights are padded to a multiple of this

using Axis = ResampleAxis;

// Lanczos3 at d, d + step, d + 2 step, ... (count values). sin(pi x) and sin(pi x / 3) are
// advanced by rotation, so each output sample costs four trigonometric calls, not two per tap.
void lanczos3_series(double d, double step, int count, double* out) {
    constexpr double pi = std::numbers::pi;
    double s1 = std::sin(pi * d), c1 = std::cos(pi * d);
    double s3 = std::sin(pi * d / 3), c3 = std::cos(pi * d / 3);
    const double sa = std::sin(pi * step), ca = std::cos(pi * step);
    const double sb = std::sin(pi * step / 3), cb = std::cos(pi * step / 3);
    for (int k = 0; k < count; ++k, d += step) {
        if (std::fabs(d) < 1e-9) {
            out[k] = 1.0;
        } else if (std::fabs(d) >= 3.0) {
            out[k] = 0.0;
        } else {
            out[k] = 3.0 * s1 * s3 / (pi * pi * d * d);  // sinc(d) * sinc(d / 3)
        }
        const double s1n = s1 * ca + c1 * sa, s3n = s3 * cb + c3 * sb;
        c1 = c1 * ca - s1 * sa;
        c3 = c3 * cb - s3 * sb;
        s1 = s1n;
        s3 = s3n;
    }
}

Axis make_axis(std::uint32_t in_size, double extent, std::uint32_t out_size) {
    const double scale = extent / out_size;
    const double filter_scale = std::max(scale, 1.0);
    const double support = 3.0 * filter_scale;
    const auto last = static_cast<std::int64_t>(in_size) - 1;

    Axis axis;
    axis.first.resize(out_size);
    axis.count.resize(out_size);
    int max_count = 1;
    for (std::uint32_t i = 0; i < out_size; ++i) {
        const double centre = (i + 0.5) * scale;
        // Input sample j (centre j + 0.5) contributes when |j + 0.5 - centre| < support.
        auto lo = static_cast<std::int64_t>(std::floor(centre - support - 0.5)) + 1;
        auto hi = static_cast<std::int64_t>(std::ceil(centre + support - 0.5)) - 1;
        lo = std::clamp<std::int64_t>(lo, 0, last);
        hi = std::clamp<std::int64_t>(hi, lo, last);
        axis.first[i] = static_cast<std::int32_t>(lo);
        axis.count[i] = static_cast<std::int32_t>(hi - lo + 1);
        max_count = std::max(max_count, axis.count[i]);
    }
    axis.taps = (max_count + kTapAlign - 1) / kTapAlign * kTapAlign;
    axis.weights.assign(static_cast<std::size_t>(out_size) * axis.taps, 0);

    std::vector<double> w(static_cast<std::size_t>(max_count));
    for (std::uint32_t i = 0; i < out_size; ++i) {
        const double centre = (i + 0.5) * scale;
        const int n = axis.count[i];
        lanczos3_series((axis.first[i] + 0.5 - centre) / filter_scale, 1.0 / filter_scale, n,
                        w.data());
        double sum = 0;
        for (int k = 0; k < n; ++k) sum += w[k];
        if (sum == 0) {  // cannot happen for a sane extent; keep the nearest sample then
            std::fill(w.begin(), w.begin() + n, 0.0);
            w[0] = sum = 1.0;
        }
        std::int16_t* q = &axis.weights[static_cast<std::size_t>(i) * axis.taps];
        int total = 0, largest = 0;
        for (int k = 0; k < n; ++k) {
            q[k] = static_cast<std::int16_t>(std::lround(w[k] / sum * (1 << kWeightBits)));
            total += q[k];
            if (q[k] > q[largest]) largest = k;
        }
        // Rounding drift goes to the largest weight, so the weights sum to exactly one.
        q[largest] = static_cast<std::int16_t>(q[largest] + ((1 << kWeightBits) - total));
    }
    return axis;
}

inline std::uint8_t clamp_to_byte(std::int32_t value) {
    return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

constexpr int kMiddleShift = kWeightBits - kMiddleBits;
constexpr int kFinalShift = kWeightBits + kMiddleBits;

// --- Portable kernels: the reference arithmetic, also used for the tails of the SIMD ones. ---

// Vertical pass for samples [begin, end) of one output row: 8-bit samples in, int16 samples
// with kMiddleBits fractional bits out.
void vertical_span(const Plane& in, std::int32_t first, std::int32_t count,
                   const std::int16_t* weights, std::uint32_t begin, std::uint32_t end,
                   std::int16_t* out) {
    for (std::uint32_t x = begin; x < end; ++x) {
        std::int32_t acc = 1 << (kMiddleShift - 1);
        for (std::int32_t k = 0; k < count; ++k) {
            acc += std::int32_t{weights[k]} * in.row(static_cast<std::uint32_t>(first + k))[x];
        }
        out[x] = static_cast<std::int16_t>(acc >> kMiddleShift);
    }
}

// Horizontal pass of one row; `row` is zero-padded by at least `taps` samples.
void horizontal_span(const std::int16_t* row, const Axis& axis, std::uint32_t begin,
                     std::uint32_t end, std::uint8_t* out) {
    const int taps = axis.taps;
    for (std::uint32_t x = begin; x < end; ++x) {
        const std::int16_t* src = row + axis.first[x];
        const std::int16_t* w = &axis.weights[static_cast<std::size_t>(x) * taps];
        std::int32_t acc = 1 << (kFinalShift - 1);
        for (int k = 0; k < taps; ++k) acc += std::int32_t{src[k]} * std::int32_t{w[k]};
        out[x] = clamp_to_byte(acc >> kFinalShift);
    }
}

#if defined(__SSE2__)
// --- SSE2 kernels (every x86-64 processor has SSE2). Same arithmetic, same results. ---

// 16 samples at a time, taps in pairs: the two rows' bytes are interleaved and widened to 16
// bits, so one pmaddwd multiplies and adds both taps for four samples.
void vertical_row(const Plane& in, std::int32_t first, std::int32_t count,
                  const std::int16_t* weights, std::int16_t* out) {
    const std::uint32_t width = in.width;
    const std::uint32_t simd_end = width / 16 * 16;
    const __m128i zero = _mm_setzero_si128();
    const __m128i rounding = _mm_set1_epi32(1 << (kMiddleShift - 1));
    for (std::uint32_t x = 0; x < simd_end; x += 16) {
        __m128i acc0 = rounding, acc1 = rounding, acc2 = rounding, acc3 = rounding;
        std::int32_t k = 0;
        for (; k < count; k += 2) {
            const std::uint8_t* r0 = in.row(static_cast<std::uint32_t>(first + k)) + x;
            // An odd tap count pairs the last row with itself at weight zero.
            const bool pair = k + 1 < count;
            const std::uint8_t* r1 = pair ? in.row(static_cast<std::uint32_t>(first + k + 1)) + x : r0;
            const auto w0 = static_cast<std::uint16_t>(weights[k]);
            const auto w1 = static_cast<std::uint16_t>(pair ? weights[k + 1] : 0);
            const __m128i w = _mm_set1_epi32(static_cast<int>((std::uint32_t{w1} << 16) | w0));
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1));
            const __m128i lo = _mm_unpacklo_epi8(a, b);
            const __m128i hi = _mm_unpackhi_epi8(a, b);
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w));
            acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w));
            acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w));
        }
        const __m128i first8 = _mm_packs_epi32(_mm_srai_epi32(acc0, kMiddleShift),
                                               _mm_srai_epi32(acc1, kMiddleShift));
        const __m128i last8 = _mm_packs_epi32(_mm_srai_epi32(acc2, kMiddleShift),
                                              _mm_srai_epi32(acc3, kMiddleShift));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), first8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 8), last8);
    }
    vertical_span(in, first, count, weights, simd_end, width, out);
}

// Sum of the int32 lanes of four vectors, one sum per lane of the result.
inline __m128i sum_lanes4(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i ab_lo = _mm_unpacklo_epi32(a, b), ab_hi = _mm_unpackhi_epi32(a, b);
    const __m128i cd_lo = _mm_unpacklo_epi32(c, d), cd_hi = _mm_unpackhi_epi32(c, d);
    const __m128i ab = _mm_add_epi32(ab_lo, ab_hi);  // a0+a2 b0+b2 a1+a3 b1+b3
    const __m128i cd = _mm_add_epi32(cd_lo, cd_hi);
    return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

template <int Taps>
inline __m128i dot(const std::int16_t* src, const std::int16_t* w) {
    __m128i acc = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
    for (int k = 8; k < Taps; k += 8) {
        acc = _mm_add_epi32(
            acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k))));
    }
    return acc;
}

// Four output samples at a time: eight-tap pmaddwd steps, then one transposing reduction.
template <int Taps>
void horizontal_row_fixed(const std::int16_t* row, const Axis& axis, std::uint8_t* out,
                          std::uint32_t out_width) {
    const std::int16_t* w = axis.weights.data();
    const std::int32_t* first = axis.first.data();
    const __m128i rounding = _mm_set1_epi32(1 << (kFinalShift - 1));
    const std::uint32_t simd_end = out_width / 4 * 4;
    for (std::uint32_t x = 0; x < simd_end; x += 4, w += 4 * Taps) {
        const __m128i sums = sum_lanes4(dot<Taps>(row + first[x], w),
                                        dot<Taps>(row + first[x + 1], w + Taps),
                                        dot<Taps>(row + first[x + 2], w + 2 * Taps),
                                        dot<Taps>(row + first[x + 3], w + 3 * Taps));
        const __m128i values = _mm_srai_epi32(_mm_add_epi32(sums, rounding), kFinalShift);
        const __m128i words = _mm_packs_epi32(values, values);
        const __m128i bytes = _mm_packus_epi16(words, words);
        const int four = _mm_cvtsi128_si32(bytes);
        std::memcpy(out + x, &four, 4);
    }
    horizontal_span(row, axis, simd_end, out_width, out);
}

void horizontal_row(const std::int16_t* row, const Axis& axis, std::uint8_t* out,
                    std::uint32_t out_width) {
    switch (axis.taps) {
        case 8: return horizontal_row_fixed<8>(row, axis, out, out_width);
        case 16: return horizontal_row_fixed<16>(row, axis, out, out_width);
        case 24: return horizontal_row_fixed<24>(row, axis, out, out_width);
        case 32: return horizontal_row_fixed<32>(row, axis, out, out_width);
        default: return horizontal_span(row, axis, 0, out_width, out);
    }
}
#endif

Plane copy_plane(const Plane& in) {
    Plane out = make_plane(in.width, in.height);
    for (std::uint32_t y = 0; y < in.height; ++y) std::memcpy(out.row(y), in.row(y), in.width);
    return out;
}


}  // namespace

Lanczos3::Lanczos3(const Plane& geometry, std::uint32_t out_width, std::uint32_t out_height)
    : in_width_(geometry.width),
      in_height_(geometry.height),
      extent_width_(geometry.extent_width),
      extent_height_(geometry.extent_height),
      out_width_(out_width),
      out_height_(out_height) {
    identity_ = out_width == in_width_ && out_height == in_height_ &&
                extent_width_ == in_width_ && extent_height_ == in_height_;
    if (!identity_) {
        columns_ = make_axis(in_width_, extent_width_, out_width);
        rows_ = make_axis(in_height_, extent_height_, out_height);
    }
}

bool Lanczos3::fits(const Plane& plane) const {
    return plane.width == in_width_ && plane.height == in_height_ &&
           plane.extent_width == extent_width_ && plane.extent_height == extent_height_;
}

Plane Lanczos3::apply(const Plane& in, bool simd) const {
    if (identity_) return copy_plane(in);
    Plane out = make_plane(out_width_, out_height_);
    // One intermediate row, padded so the horizontal pass may read `taps` samples from any
    // first sample.
    std::vector<std::int16_t> middle(static_cast<std::size_t>(in.width) + columns_.taps, 0);
    for (std::uint32_t y = 0; y < out_height_; ++y) {
        const std::int16_t* weights = &rows_.weights[static_cast<std::size_t>(y) * rows_.taps];
#if defined(__SSE2__)
        if (simd) {
            vertical_row(in, rows_.first[y], rows_.count[y], weights, middle.data());
            horizontal_row(middle.data(), columns_, out.row(y), out_width_);
            continue;
        }
#endif
        (void)simd;
        vertical_span(in, rows_.first[y], rows_.count[y], weights, 0, in.width, middle.data());
        horizontal_span(middle.data(), columns_, 0, out_width_, out.row(y));
    }
    return out;
}

Plane resample_lanczos3(const Plane& in, std::uint32_t out_width, std::uint32_t out_height) {
    return Lanczos3(in, out_width, out_height).apply(in);
}

}  // namespace zorv::image
