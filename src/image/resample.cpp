/*
 * Resamples a plane in two passes with fixed-point weights. The constructor turns a geometry into
 * one weight table per axis; apply then blends the input rows behind each output row into one
 * int16 intermediate row and filters that row horizontally into the result. The tables do not
 * change after construction, so one object can serve several planes of the same geometry, which
 * fits tests. When nothing has to change, no tables are built and apply just copies.
 */
#include "image/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "image/resample_kernels.h"

namespace zorv::image {
namespace {

using kernels::kWeightBits;
// The SIMD horizontal kernels load eight weights at once, so a shorter row of weights would let a
// load run into those of the next output sample.
constexpr int kTapAlign = 8;  // horizontal weights are padded to a multiple of this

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
        // At d = 0 the formula below is 0 / 0, while its limit is 1. The tolerance also catches a
        // d that misses zero slightly after repeated additions.
        if (std::fabs(d) < 1e-9) {
            out[k] = 1.0;
        } else if (std::fabs(d) >= 3.0) {
            out[k] = 0.0;
        } else {
            out[k] = 3.0 * s1 * s3 / (pi * pi * d * d);  // sinc(d) * sinc(d / 3)
        }
        // Angle addition: sin(a + b) = sin a cos b + cos a sin b. The new sines wait in
        // temporaries because the cosine updates still need the old ones. This runs for zero taps
        // too, to keep the angles in step with d.
        const double s1n = s1 * ca + c1 * sa, s3n = s3 * cb + c3 * sb;
        c1 = c1 * ca - s1 * sa;
        c3 = c3 * cb - s3 * sb;
        s1 = s1n;
        s3 = s3n;
    }
}

// Works in two rounds: the first finds every window, so that taps can follow from the widest, and
// the second fills in the weights. The extent sets the scale while in_size limits the indices, and
// in_size must be at least 1 for the clamps to have a valid range.
Axis make_axis(std::uint32_t in_size, double extent, std::uint32_t out_size) {
    const double scale = extent / out_size;
    const double filter_scale = std::max(scale, 1.0);
    const double support = 3.0 * filter_scale;
    const auto last = static_cast<std::int64_t>(in_size) - 1;

    Axis axis;
    axis.first.resize(out_size);
    axis.count.resize(out_size);
    int max_count = 1;
    // Example: 8 samples to 4 gives scale 2 and support 6. For i = 1 the centre is 3, lo is
    // floor(-3.5) + 1 = -3 and hi is ceil(8.5) - 1 = 8; clamped to 0 and 7, that leaves 8 samples.
    for (std::uint32_t i = 0; i < out_size; ++i) {
        const double centre = (i + 0.5) * scale;
        // Input sample j (centre j + 0.5) contributes when |j + 0.5 - centre| < support.
        auto lo = static_cast<std::int64_t>(std::floor(centre - support - 0.5)) + 1;
        auto hi = static_cast<std::int64_t>(std::ceil(centre + support - 0.5)) - 1;
        lo = std::clamp<std::int64_t>(lo, 0, last);
        // The lower bound is lo, not 0, so every window keeps at least one sample.
        hi = std::clamp<std::int64_t>(hi, lo, last);
        axis.first[i] = static_cast<std::int32_t>(lo);
        axis.count[i] = static_cast<std::int32_t>(hi - lo + 1);
        max_count = std::max(max_count, axis.count[i]);
    }
    // A widest window of 12 becomes (12 + 7) / 8 * 8 = 16 taps. Weights past a sample's count stay
    // zero, so whatever they are multiplied by adds nothing.
    axis.taps = (max_count + kTapAlign - 1) / kTapAlign * kTapAlign;
    axis.weights.assign(static_cast<std::size_t>(out_size) * axis.taps, 0);

    std::vector<double> w(static_cast<std::size_t>(max_count));
    for (std::uint32_t i = 0; i < out_size; ++i) {
        const double centre = (i + 0.5) * scale;
        const int n = axis.count[i];
        lanczos3_series((axis.first[i] + 0.5 - centre) / filter_scale, 1.0 / filter_scale, n,
                        w.data());
        double sum = 0;
        for (int k = 0; k < n; ++k)
            sum += w[k];
        if (sum == 0) {  // cannot happen for a sane extent; keep the nearest sample then
            std::fill(w.begin(), w.begin() + n, 0.0);
            w[0] = sum = 1.0;
        }
        std::int16_t* q = &axis.weights[static_cast<std::size_t>(i) * axis.taps];
        // Example: three equal weights round to 5461 each, 16383 in total, and the missing 1 goes
        // to the first of them, since an equal later one does not replace it.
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

// Goes row by row because the input's stride may be larger than its width, while the copy is
// packed.
Plane copy_plane(const Plane& in) {
    Plane out = make_plane(in.width, in.height);
    for (std::uint32_t y = 0; y < in.height; ++y)
        std::memcpy(out.row(y), in.row(y), in.width);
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
    // The extent counts too: a plane 100 samples wide with an extent of 99.5 still has to be
    // resampled to 100, at a scale of 0.995.
    identity_ = out_width == in_width_ && out_height == in_height_ && extent_width_ == in_width_ &&
                extent_height_ == in_height_;
    if (!identity_) {
        columns_ = make_axis(in_width_, extent_width_, out_width);
        rows_ = make_axis(in_height_, extent_height_, out_height);
    }
}

// The stride is left out, since apply reaches rows through the plane it is given and the weights
// do not depend on it.
bool Lanczos3::fits(const Plane& plane) const {
    return plane.width == in_width_ && plane.height == in_height_ &&
           plane.extent_width == extent_width_ && plane.extent_height == extent_height_;
}

// The order matters: apply takes the last entry as the fastest.
std::vector<Lanczos3::Kernels> Lanczos3::available_kernels() {
    std::vector<Kernels> kernels{Kernels::Portable};
#if defined(ZORV_X86_KERNELS)
    kernels.push_back(Kernels::Sse2);
#if defined(ZORV_HAVE_AVX2_KERNELS)
    // Asked at run time, because a build that contains the AVX2 kernels may run on a processor
    // without them.
    if (__builtin_cpu_supports("avx2")) kernels.push_back(Kernels::Avx2);
#endif
#endif
    return kernels;
}

// The plane must satisfy fits: row and column positions come from the tables alone.
Plane Lanczos3::apply(const Plane& in, Kernels which) const {
    if (identity_) return copy_plane(in);
    if (which == Kernels::Fastest) {
        static const Kernels fastest = available_kernels().back();  // immutable once set
        which = fastest;
    }
    // Starting from the portable pair means that a set left out of the build falls back to it.
    kernels::VerticalFn vertical = kernels::vertical_portable;
    kernels::HorizontalFn horizontal = kernels::horizontal_portable;
#if defined(ZORV_X86_KERNELS)
    if (which == Kernels::Sse2) {
        vertical = kernels::vertical_sse2;
        horizontal = kernels::horizontal_sse2;
    }
#if defined(ZORV_HAVE_AVX2_KERNELS)
    if (which == Kernels::Avx2) {
        vertical = kernels::vertical_avx2;
        horizontal = kernels::horizontal_avx2;
    }
#endif
#endif

    Plane out = make_plane(out_width_, out_height_);
    // One intermediate row, padded so the horizontal pass may read `taps` samples from any
    // first sample.
    std::vector<std::int16_t> middle(static_cast<std::size_t>(in.width) + columns_.taps, 0);
    std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(rows_.taps));
    for (std::uint32_t y = 0; y < out_height_; ++y) {
        const int count = rows_.count[y];
        for (int k = 0; k < count; ++k) {
            rows[k] = in.row(static_cast<std::uint32_t>(rows_.first[y] + k));
        }
        // Covers the full input width, so any column window finds its samples ready. It writes
        // nothing beyond in.width, which keeps the zero tail of middle intact from row to row.
        vertical(rows.data(), &rows_.weights[static_cast<std::size_t>(y) * rows_.taps], count, 0,
                 in.width, middle.data());
        horizontal(middle.data(), columns_, 0, out_width_, out.row(y));
    }
    return out;
}

Plane resample_lanczos3(const Plane& in, std::uint32_t out_width, std::uint32_t out_height) {
    return Lanczos3(in, out_width, out_height).apply(in);
}

}  // namespace zorv::image
