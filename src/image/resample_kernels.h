// The inner loops of the Lanczos3 resampler, one set per instruction set, all with the same
// fixed-point arithmetic and therefore the same results. Internal to resample.cpp.
#pragma once

#include <cstdint>

#include "image/resample.h"

namespace zorv::image::kernels {

inline constexpr int kWeightBits = 14;  // weights: 1.0 is 1 << 14
inline constexpr int kMiddleBits = 6;   // samples between the passes: value * 64, as int16
inline constexpr int kMiddleShift = kWeightBits - kMiddleBits;
inline constexpr int kFinalShift = kWeightBits + kMiddleBits;
// The SIMD vertical kernels handle up to this many pairs of taps (a reduction by about 40);
// longer filters go to the portable kernel.
inline constexpr int kMaxPairs = 64;

// Vertical pass for samples [begin, end) of one output row: `count` input rows (rows[k]) with
// their weights, 8-bit samples in, int16 samples with kMiddleBits fractional bits out.
using VerticalFn = void (*)(const std::uint8_t* const* rows, const std::int16_t* weights, int count,
                            std::uint32_t begin, std::uint32_t end, std::int16_t* out);
// Horizontal pass of one row, output samples [begin, end); `row` is zero-padded by at least
// axis.taps samples.
using HorizontalFn = void (*)(const std::int16_t* row, const ResampleAxis& axis,
                              std::uint32_t begin, std::uint32_t end, std::uint8_t* out);

void vertical_portable(const std::uint8_t* const* rows, const std::int16_t* weights, int count,
                       std::uint32_t begin, std::uint32_t end, std::int16_t* out);
void horizontal_portable(const std::int16_t* row, const ResampleAxis& axis, std::uint32_t begin,
                         std::uint32_t end, std::uint8_t* out);

#if defined(__x86_64__) || defined(_M_X64)
#define ZORV_X86_KERNELS 1
void vertical_sse2(const std::uint8_t* const* rows, const std::int16_t* weights, int count,
                   std::uint32_t begin, std::uint32_t end, std::int16_t* out);
void horizontal_sse2(const std::int16_t* row, const ResampleAxis& axis, std::uint32_t begin,
                     std::uint32_t end, std::uint8_t* out);
void vertical_avx2(const std::uint8_t* const* rows, const std::int16_t* weights, int count,
                   std::uint32_t begin, std::uint32_t end, std::int16_t* out);
void horizontal_avx2(const std::int16_t* row, const ResampleAxis& axis, std::uint32_t begin,
                     std::uint32_t end, std::uint8_t* out);
#endif

}  // namespace zorv::image::kernels
