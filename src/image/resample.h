// Lanczos3 resampling (windowed sinc, three lobes) of one 8-bit plane.
#pragma once

#include <cstdint>
#include <vector>

#include "image/plane.h"

namespace zorv::image {

// The weights of one axis: for each output sample, `count` input samples from `first` on, with
// `taps` (>= every count, a multiple of 8, zero-padded) 14-bit fixed-point weights each.
struct ResampleAxis {
    int taps = 0;
    std::vector<std::int32_t> first;
    std::vector<std::int32_t> count;
    std::vector<std::int16_t> weights;
};

// Lanczos3 resampling (windowed sinc, three lobes) from one plane geometry (size and extent,
// see Plane) to one output size. Separable: the weights of both axes are computed once, in
// double precision, and applied as 14-bit fixed-point numbers that sum to exactly one for each
// output sample, so a flat plane stays flat. Sample centres are aligned ((x + 0.5) * scale), so
// nothing shifts. When shrinking, the filter support widens with the reduction factor (3 x
// factor input samples each side), which makes it a proper low-pass filter; when enlarging it
// stays 3 samples wide. Taps outside the plane are left out and the rest renormalised.
class Lanczos3 {
  public:
    Lanczos3(const Plane& geometry, std::uint32_t out_width, std::uint32_t out_height);

    // True when `plane` has the geometry these weights were made for.
    bool fits(const Plane& plane) const;

    // The inner loops: plain C++, SSE2 or AVX2 (x86-64). All give the same results; Fastest
    // is the best one this processor runs.
    enum class Kernels { Fastest, Portable, Sse2, Avx2 };
    static std::vector<Kernels> available_kernels();

    // The resampled plane (a copy when size and extent already equal the output size).
    Plane apply(const Plane& in, Kernels kernels = Kernels::Fastest) const;

  private:
    std::uint32_t in_width_, in_height_;
    double extent_width_, extent_height_;
    std::uint32_t out_width_, out_height_;
    bool identity_ = false;
    ResampleAxis columns_, rows_;
};

// One plane, weights made for it alone.
Plane resample_lanczos3(const Plane& in, std::uint32_t out_width, std::uint32_t out_height);

}  // namespace zorv::image
