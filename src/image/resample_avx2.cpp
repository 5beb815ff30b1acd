// AVX2 kernels. This file is compiled with -mavx2 on x86-64 and entered only after the
// processor has been seen to support AVX2.
#include "image/resample_kernels.h"

#if defined(ZORV_X86_KERNELS) && defined(__AVX2__)
#include <immintrin.h>

#include <cstring>

namespace zorv::image::kernels {

// As vertical_sse2, 32 samples at a time. The 256-bit unpack and pack instructions work within
// each 128-bit half, so the packed words come out as [0-7 | 16-23] and [8-15 | 24-31] and are
// put back in order with one lane permute per store.
void vertical_avx2(const std::uint8_t* const* rows, const std::int16_t* weights, int count,
                   std::uint32_t begin, std::uint32_t end, std::int16_t* out) {
    // The arrays below have room for 64 pairs, that is 128 taps; a longer filter would overrun
    // them.
    if (count > 2 * kMaxPairs) return vertical_portable(rows, weights, count, begin, end, out);
    const int pairs = (count + 1) / 2;
    const std::uint8_t* first_rows[kMaxPairs];
    const std::uint8_t* second_rows[kMaxPairs];
    __m256i pair_weights[kMaxPairs];
    for (int p = 0; p < pairs; ++p) {
        // With 5 taps there are 3 pairs and the last has no partner. Row 4 then fills both places,
        // the second at weight 0, so the load below still reads a valid row.
        const bool pair = 2 * p + 1 < count;
        first_rows[p] = rows[2 * p];
        second_rows[p] = pair ? rows[2 * p + 1] : rows[2 * p];
        // Going through uint16_t keeps a negative weight from sign-extending over its partner: -2
        // and 3 pack to 0x0003FFFE, which madd reads as two int16 values again.
        const auto w0 = static_cast<std::uint16_t>(weights[2 * p]);
        const auto w1 = static_cast<std::uint16_t>(pair ? weights[2 * p + 1] : 0);
        pair_weights[p] = _mm256_set1_epi32(static_cast<int>((std::uint32_t{w1} << 16) | w0));
    }
    const __m256i zero = _mm256_setzero_si256();
    // Half of the divisor, 128 for a shift of 8, so the shift rounds to nearest instead of down.
    const __m256i rounding = _mm256_set1_epi32(1 << (kMiddleShift - 1));
    std::uint32_t x = begin;
    for (; x + 32 <= end; x += 32) {
        __m256i acc0 = rounding, acc1 = rounding, acc2 = rounding, acc3 = rounding;
        for (int p = 0; p < pairs; ++p) {
            const __m256i w = pair_weights[p];
            const __m256i a =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first_rows[p] + x));
            const __m256i b =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second_rows[p] + x));
            // Each 128-bit half is interleaved on its own: lo gets samples 0-7 and 16-23, hi gets
            // 8-15 and 24-31. Widened with zero, acc0 then collects samples 0-3 and 16-19, acc1
            // 4-7 and 20-23, acc2 8-11 and 24-27, acc3 12-15 and 28-31.
            const __m256i lo = _mm256_unpacklo_epi8(a, b);
            const __m256i hi = _mm256_unpackhi_epi8(a, b);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
            acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
            acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
        }
        // The pack saturates where the portable kernel casts; the two agree as long as the value
        // fits an int16. A full 255 is 16320 here, about half the range, which leaves room for the
        // filter's overshoot.
        const __m256i p01 = _mm256_packs_epi32(_mm256_srai_epi32(acc0, kMiddleShift),
                                               _mm256_srai_epi32(acc1, kMiddleShift));
        const __m256i p23 = _mm256_packs_epi32(_mm256_srai_epi32(acc2, kMiddleShift),
                                               _mm256_srai_epi32(acc3, kMiddleShift));
        // 0x20 joins the low halves, samples 0-15, and 0x31 the high halves, samples 16-31.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            _mm256_permute2x128_si256(p01, p23, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 16),
                            _mm256_permute2x128_si256(p01, p23, 0x31));
    }
    // x is the first sample not yet written, so a tail of up to 31 samples gets the same
    // arithmetic one at a time.
    vertical_portable(rows, weights, count, x, end, out);
}

namespace {

// Returns eight partial sums, which the caller still has to add up. Taps must be a multiple of 8:
// 24, for example, takes one 16-tap step and one 8-tap step.
template <int Taps>
inline __m256i dot(const std::int16_t* src, const std::int16_t* w) {
    __m256i acc = _mm256_setzero_si256();
    int k = 0;
    for (; k + 16 <= Taps; k += 16) {
        acc = _mm256_add_epi32(
            acc, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k)),
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k))));
    }
    if (k < Taps) {  // eight taps left
        const __m128i last =
            _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k)));
        // Zero-extension clears the upper four lanes; a plain cast would leave them undefined and
        // spoil the sum.
        acc = _mm256_add_epi32(acc, _mm256_zextsi128_si256(last));
    }
    return acc;
}

// Four output samples at a time; two rounds of horizontal adds and one fold of the halves
// reduce the four 8-lane sums.
template <int Taps>
void horizontal_fixed(const std::int16_t* row, const ResampleAxis& axis, std::uint32_t begin,
                      std::uint32_t end, std::uint8_t* out) {
    // Half of 1 << 20, the combined scale of weights and intermediate samples, for rounding to
    // nearest.
    const __m128i rounding = _mm_set1_epi32(1 << (kFinalShift - 1));
    const std::int32_t* first = axis.first.data();
    std::uint32_t x = begin;
    for (; x + 4 <= end; x += 4) {
        // Weights of neighbouring output samples lie Taps apart, which holds only when Taps equals
        // axis.taps; the switch in horizontal_avx2 sees to that.
        const std::int16_t* w = axis.weights.data() + static_cast<std::size_t>(x) * Taps;
        // Each hadd adds neighbouring lanes within a 128-bit half. After two rounds, each half of
        // abcd holds one subtotal per output sample in the order x to x + 3, and adding the halves
        // completes them.
        const __m256i ab = _mm256_hadd_epi32(dot<Taps>(row + first[x], w),
                                             dot<Taps>(row + first[x + 1], w + Taps));
        const __m256i cd = _mm256_hadd_epi32(dot<Taps>(row + first[x + 2], w + 2 * Taps),
                                             dot<Taps>(row + first[x + 3], w + 3 * Taps));
        const __m256i abcd = _mm256_hadd_epi32(ab, cd);
        const __m128i sums =
            _mm_add_epi32(_mm256_castsi256_si128(abcd), _mm256_extracti128_si256(abcd, 1));
        const __m128i values = _mm_srai_epi32(_mm_add_epi32(sums, rounding), kFinalShift);
        // The two saturating packs do the clamping to 0..255: -5 ends as 0 and 300 as 255, as in
        // the portable kernel.
        const __m128i words = _mm_packs_epi32(values, values);
        const int four = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        // memcpy puts no alignment demand on out + x, and on little-endian x86 the lowest byte,
        // sample x, lands first.
        std::memcpy(out + x, &four, 4);
    }
    horizontal_portable(row, axis, x, end, out);
}

}  // namespace

// Eight taps fill a single 128-bit register, so wider ones would gain nothing. Enlarging ends up
// there, as its windows hold at most 6 samples. Beyond 32 taps, which takes a reduction of more
// than about 5.3, the portable loop accepts any length.
void horizontal_avx2(const std::int16_t* row, const ResampleAxis& axis, std::uint32_t begin,
                     std::uint32_t end, std::uint8_t* out) {
    switch (axis.taps) {
        case 8:
            return horizontal_sse2(row, axis, begin, end, out);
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
