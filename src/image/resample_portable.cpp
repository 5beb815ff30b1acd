// Plain C++ kernels: the reference arithmetic, what non-x86 builds run, and the tails of the
// SIMD kernels.
#include "image/resample_kernels.h"

namespace zorv::image::kernels {

void vertical_portable(const std::uint8_t* const* rows, const std::int16_t* weights, int count,
                       std::uint32_t begin, std::uint32_t end, std::int16_t* out) {
    // Example: rows of value 100 with weights summing to 16384 give 1638400, plus 128 for
    // rounding; shifted by 8 that is 6400, or 100 * 64.
    for (std::uint32_t x = begin; x < end; ++x) {
        std::int32_t acc = 1 << (kMiddleShift - 1);
        for (int k = 0; k < count; ++k)
            acc += std::int32_t{weights[k]} * rows[k][x];
        // Not clamped to the 8-bit range: overshoot from negative weights is carried into the
        // second pass.
        out[x] = static_cast<std::int16_t>(acc >> kMiddleShift);
    }
}

void horizontal_portable(const std::int16_t* row, const ResampleAxis& axis, std::uint32_t begin,
                         std::uint32_t end, std::uint8_t* out) {
    const int taps = axis.taps;
    for (std::uint32_t x = begin; x < end; ++x) {
        const std::int16_t* src = row + axis.first[x];
        const std::int16_t* w = &axis.weights[static_cast<std::size_t>(x) * taps];
        std::int32_t acc = 1 << (kFinalShift - 1);
        // Runs over the padding as well, so near the right edge src reaches into the row's zero
        // tail, where the weights are zero too.
        for (int k = 0; k < taps; ++k)
            acc += std::int32_t{src[k]} * std::int32_t{w[k]};
        acc >>= kFinalShift;
        // Negative weights can push the sum past either end, and the narrowing cast would wrap.
        out[x] = static_cast<std::uint8_t>(acc < 0 ? 0 : (acc > 255 ? 255 : acc));
    }
}

}  // namespace zorv::image::kernels
