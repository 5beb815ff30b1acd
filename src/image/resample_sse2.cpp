// SSE2 kernels (every x86-64 processor has SSE2).
#include "image/resample_kernels.h"

#if defined(ZORV_X86_KERNELS)
#include <emmintrin.h>

#include <cstring>

namespace zorv::image::kernels {

// 16 samples at a time, taps in pairs: the two rows' bytes are interleaved and widened to 16
// bits, so one pmaddwd multiplies and adds both taps for four samples. An odd count pairs the
// last row with itself at weight zero.
void vertical_sse2(const std::uint8_t* const* rows, const std::int16_t* weights, int count,
                   std::uint32_t begin, std::uint32_t end, std::int16_t* out) {
    // Must come before the arrays are filled, since they hold 64 pairs and no more.
    if (count > 2 * kMaxPairs) return vertical_portable(rows, weights, count, begin, end, out);
    // Per pair of taps: both rows and both weights in one 32-bit lane, made once per row.
    const int pairs = (count + 1) / 2;
    const std::uint8_t* first_rows[kMaxPairs];
    const std::uint8_t* second_rows[kMaxPairs];
    __m128i pair_weights[kMaxPairs];
    for (int p = 0; p < pairs; ++p) {
        // For an odd count such as 7, the fourth pair has only row 6. Loading that row twice
        // avoids reading rows[7], and the zero weight cancels the second copy.
        const bool pair = 2 * p + 1 < count;
        first_rows[p] = rows[2 * p];
        second_rows[p] = pair ? rows[2 * p + 1] : rows[2 * p];
        // Both weights are taken as raw 16-bit patterns. A negative w0 widened as a signed number
        // would set the upper 16 bits and wipe out w1 in the OR.
        const auto w0 = static_cast<std::uint16_t>(weights[2 * p]);
        const auto w1 = static_cast<std::uint16_t>(pair ? weights[2 * p + 1] : 0);
        pair_weights[p] = _mm_set1_epi32(static_cast<int>((std::uint32_t{w1} << 16) | w0));
    }
    const __m128i zero = _mm_setzero_si128();
    // Each accumulator lane starts at 128, half of 1 << 8, just as the portable kernel's does.
    const __m128i rounding = _mm_set1_epi32(1 << (kMiddleShift - 1));
    std::uint32_t x = begin;
    for (; x + 16 <= end; x += 16) {
        __m128i acc0 = rounding, acc1 = rounding, acc2 = rounding, acc3 = rounding;
        for (int p = 0; p < pairs; ++p) {
            const __m128i w = pair_weights[p];
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first_rows[p] + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second_rows[p] + x));
            // lo interleaves the bytes of samples 0-7 and hi those of 8-15. Unpacking them with
            // zero makes int16 pairs (a, b), so each madd lane is a * w0 + b * w1 for one sample,
            // and acc0 to acc3 hold four consecutive samples each.
            const __m128i lo = _mm_unpacklo_epi8(a, b);
            const __m128i hi = _mm_unpackhi_epi8(a, b);
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w));
            acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w));
            acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w));
        }
        // The shift is arithmetic, so negative sums keep their sign, and packing acc0 with acc1
        // puts samples 0-7 back in order without a permute.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_packs_epi32(_mm_srai_epi32(acc0, kMiddleShift),
                                         _mm_srai_epi32(acc1, kMiddleShift)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 8),
                         _mm_packs_epi32(_mm_srai_epi32(acc2, kMiddleShift),
                                         _mm_srai_epi32(acc3, kMiddleShift)));
    }
    // Finishes the last 0 to 15 samples; when the range is shorter than 16 it does all of them.
    vertical_portable(rows, weights, count, x, end, out);
}

namespace {

// Sum of the int32 lanes of four vectors, one sum per lane of the result.
inline __m128i sum_lanes4(__m128i a, __m128i b, __m128i c, __m128i d) {
    // The two unpacks give a0 b0 a1 b1 and a2 b2 a3 b3, so ab is a0+a2, b0+b2, a1+a3, b1+b3. The
    // 64-bit unpacks then line up both halves of ab and cd, and one more add gives the four
    // totals. SSE2 itself has no horizontal add.
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
    const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
    return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// Leaves four partial sums for sum_lanes4. The first eight taps are taken outside the loop, so
// Taps must be at least 8, and a multiple of 8 for the last load to stay within the sample's
// weights.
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
void horizontal_fixed(const std::int16_t* row, const ResampleAxis& axis, std::uint32_t begin,
                      std::uint32_t end, std::uint8_t* out) {
    // 524288, half of 1 << 20, added once per output sample after its lanes are summed.
    const __m128i rounding = _mm_set1_epi32(1 << (kFinalShift - 1));
    const std::int32_t* first = axis.first.data();
    std::uint32_t x = begin;
    for (; x + 4 <= end; x += 4) {
        // Taps serves as the distance between weight rows, so it must equal axis.taps. The
        // samples, by contrast, start wherever first says, hence the unaligned loads in dot.
        const std::int16_t* w = axis.weights.data() + static_cast<std::size_t>(x) * Taps;
        const __m128i sums =
            sum_lanes4(dot<Taps>(row + first[x], w), dot<Taps>(row + first[x + 1], w + Taps),
                       dot<Taps>(row + first[x + 2], w + 2 * Taps),
                       dot<Taps>(row + first[x + 3], w + 3 * Taps));
        const __m128i values = _mm_srai_epi32(_mm_add_epi32(sums, rounding), kFinalShift);
        // Packing to int16 and then to unsigned bytes saturates both times, which gives the 0..255
        // clamp. The vector is packed with itself because only the low four bytes are used.
        const __m128i words = _mm_packs_epi32(values, values);
        const int four = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(out + x, &four, 4);
    }
    // Up to three samples remain when the range is not a multiple of four.
    horizontal_portable(row, axis, x, end, out);
}

}  // namespace

void horizontal_sse2(const std::int16_t* row, const ResampleAxis& axis, std::uint32_t begin,
                     std::uint32_t end, std::uint8_t* out) {
    // Each fixed length gets its own instantiation with a known loop count. The cases mirror the
    // multiples of 8 that make_axis produces, up to 32; a longer filter, such as 40 taps, takes
    // the portable loop, which reads the length from the axis.
    switch (axis.taps) {
        case 8:
            return horizontal_fixed<8>(row, axis, begin, end, out);
        case 16:
            return horizontal_fixed<16>(row, axis, begin, end, out);
        case 24:
            return horizontal_fixed<24>(row, axis, begin, end, out);
        case 32:
            return horizontal_fixed<32>(row, axis, begin, end, out);
        default:
            return horizontal_portable(row, axis, begin, end, out);
    }
}

}  // namespace zorv::image::kernels
#endif
