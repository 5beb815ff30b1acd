// The image pieces on their own: size rule, Lanczos3 resampler, orientation, EXIF reading.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "image/exif_orientation.h"
#include "image/fit.h"
#include "image/jpeg_decode.h"
#include "image/orient.h"
#include "image/resample.h"
#include "support/jpeg_fixture.h"

namespace zorv::image {
namespace {

// --- size rule ---

struct FitCase {
    Size in;
    std::uint32_t limit;
    Size out;
};

// Planes come from three kinds of memory by size (heap, prefaulted mapping, huge pages); each
// must hold every byte of its rows, keep them through a move, and be freed by its own kind.
TEST(MakePlane, EveryRowOfEverySizeHoldsItsBytes) {
    struct Case {
        std::uint32_t width, height;
        std::size_t stride;
    };
    for (const Case c : {Case{7, 3, 8}, Case{640, 480, 640}, Case{1000, 667, 1024},
                         Case{1500, 1000, 1504}, Case{2172, 1448, 2176}, Case{4000, 3000, 4000}}) {
        Plane plane = make_plane(c.width, c.height, c.stride, c.height);
        for (std::uint32_t y = 0; y < c.height; ++y) {
            std::memset(plane.row(y), static_cast<int>(y * 7 + 1), c.stride);
        }
        std::vector<Plane> moved;
        moved.push_back(std::move(plane));
        const Plane& kept = moved.front();
        for (std::uint32_t y = 0; y < c.height; ++y) {
            const std::uint8_t expected = static_cast<std::uint8_t>(y * 7 + 1);
            ASSERT_EQ(kept.row(y)[0], expected) << c.width << " x " << c.height << " row " << y;
            ASSERT_EQ(kept.row(y)[c.stride - 1], expected)
                << c.width << " x " << c.height << " row " << y;
        }
    }
}

TEST(FitWithin, FollowsTheRoundingRule) {
    const FitCase cases[] = {
        {{3000, 2000}, 1000, {1000, 667}},
        {{2000, 3000}, 1000, {667, 1000}},
        {{4000, 3}, 1000, {1000, 1}},
        {{2001, 1}, 1000, {1000, 1}},
        {{4000, 3000}, 1000, {1000, 750}},
        {{1001, 1000}, 1000, {1000, 999}},
        {{1000, 1000}, 1000, {1000, 1000}},
        {{800, 600}, 1000, {800, 600}},
        {{6000, 4000}, 1000, {1000, 667}},
        {{1, 60000}, 1000, {1, 1000}},
        {{3, 2}, 1, {1, 1}},
    };
    for (const FitCase& c : cases) {
        EXPECT_EQ(fit_within(c.in, c.limit), c.out) << c.in.width << "x" << c.in.height;
    }
}

TEST(ScaleEighths, SmallestScaleThatStillCoversTheTarget) {
    EXPECT_EQ(scale_eighths_for({6000, 4000}, 1000), 2);  // 1500 x 1000
    EXPECT_EQ(scale_eighths_for({4000, 3000}, 1000), 2);  // exactly 1000 x 750
    EXPECT_EQ(scale_eighths_for({3999, 3000}, 1000), 2);  // 2/8 gives 1000 (rounded up)
    EXPECT_EQ(scale_eighths_for({3990, 3000}, 1000), 3);  // 2/8 gives 998
    EXPECT_EQ(scale_eighths_for({8000, 6000}, 1000), 1);
    EXPECT_EQ(scale_eighths_for({60000, 60000}, 1000), 1);
    EXPECT_EQ(scale_eighths_for({1001, 700}, 1000), 8);
    EXPECT_EQ(scale_eighths_for({1000, 700}, 1000), 8);
    EXPECT_EQ(scale_eighths_for({2000, 1500}, 1000), 4);
}

// --- resampler ---

std::vector<std::uint8_t> values_of(const Plane& p) {
    std::vector<std::uint8_t> v;
    for (std::uint32_t y = 0; y < p.height; ++y)
        v.insert(v.end(), p.row(y), p.row(y) + p.width);
    return v;
}

// A photograph-like test plane: gradients, a few frequencies, edges and noise.
Plane busy_plane(std::uint32_t w, std::uint32_t h, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 6.0);
    Plane p = make_plane(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            double v = 40 + 120.0 * x / w + 50 * std::sin(x * 0.05) * std::cos(y * 0.07) +
                       ((x / 97 + y / 61) % 2 ? 30 : 0) + noise(random);
            p.row(y)[x] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    return p;
}

// The straightforward reference: double precision throughout, the same conventions (sample
// centres at i + 0.5, support 3 x max(1, factor), taps outside the plane dropped and the rest
// renormalised), rounded once at the end.
double reference_lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

std::vector<std::vector<double>> reference_weights(std::uint32_t in_size, double extent,
                                                   std::uint32_t out_size) {
    const double scale = extent / out_size;
    const double filter_scale = std::max(1.0, scale);
    std::vector<std::vector<double>> w(out_size, std::vector<double>(in_size, 0.0));
    for (std::uint32_t i = 0; i < out_size; ++i) {
        const double centre = (i + 0.5) * scale;
        double sum = 0;
        for (std::uint32_t j = 0; j < in_size; ++j) {
            w[i][j] = reference_lanczos3((j + 0.5 - centre) / filter_scale);
            sum += w[i][j];
        }
        for (double& v : w[i])
            v /= sum;
    }
    return w;
}

Plane reference_resample(const Plane& in, std::uint32_t out_w, std::uint32_t out_h) {
    const auto wx = reference_weights(in.width, in.extent_width, out_w);
    const auto wy = reference_weights(in.height, in.extent_height, out_h);
    std::vector<double> middle(static_cast<std::size_t>(out_h) * in.width, 0.0);
    for (std::uint32_t y = 0; y < out_h; ++y) {
        for (std::uint32_t j = 0; j < in.height; ++j) {
            if (wy[y][j] == 0) continue;
            for (std::uint32_t x = 0; x < in.width; ++x) {
                middle[y * in.width + x] += wy[y][j] * in.row(j)[x];
            }
        }
    }
    Plane out = make_plane(out_w, out_h);
    for (std::uint32_t y = 0; y < out_h; ++y) {
        for (std::uint32_t x = 0; x < out_w; ++x) {
            double v = 0;
            for (std::uint32_t i = 0; i < in.width; ++i)
                v += wx[x][i] * middle[y * in.width + i];
            out.row(y)[x] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    return out;
}

struct ResampleCase {
    std::uint32_t in_w, in_h;
    double extent_w, extent_h;
    std::uint32_t out_w, out_h;
};

// Readable, stable test names in CTest.
void PrintTo(const ResampleCase& c, std::ostream* os) {
    *os << c.in_w << "x" << c.in_h << " to " << c.out_w << "x" << c.out_h;
}

class ResampleAgainstReference : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(ResampleAgainstReference, PsnrAtLeast50AndAllKernelsAgree) {
    const ResampleCase c = GetParam();
    Plane in = busy_plane(c.in_w, c.in_h, c.in_w * 31 + c.in_h);
    in.extent_width = c.extent_w;
    in.extent_height = c.extent_h;
    const Lanczos3 lanczos(in, c.out_w, c.out_h);
    const Plane fast = lanczos.apply(in);
    const Plane reference = reference_resample(in, c.out_w, c.out_h);
    ASSERT_EQ(fast.width, c.out_w);
    ASSERT_EQ(fast.height, c.out_h);
    for (const Lanczos3::Kernels kernels : Lanczos3::available_kernels()) {
        EXPECT_EQ(values_of(lanczos.apply(in, kernels)), values_of(fast))
            << "kernels " << static_cast<int>(kernels);
    }
    EXPECT_GE(test::psnr(values_of(fast), values_of(reference)), 50.0);
    int worst = 0;
    const auto a = values_of(fast), b = values_of(reference);
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    EXPECT_LE(worst, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ResampleAgainstReference,
    ::testing::Values(ResampleCase{1500, 1000, 1500, 1000, 1000, 667},  // the usual case
                      ResampleCase{1125, 750, 1125, 750, 1000, 667},    // 3/8 of 3000 x 2000
                      ResampleCase{751, 501, 750.25, 500.5, 500, 333},  // partial last pixel
                      ResampleCase{37, 23, 37, 23, 11, 7},
                      ResampleCase{10, 10, 10, 10, 25, 25},         // enlarging
                      ResampleCase{750, 500, 750, 500, 1000, 667},  // chroma going up
                      ResampleCase{2001, 3, 2001, 3, 1000, 1}, ResampleCase{3, 1, 3, 1, 1, 1},
                      ResampleCase{4000, 16, 4000, 16, 120, 5},    // wide filter
                      ResampleCase{40, 3000, 40, 3000, 33, 20}));  // 900 vertical taps

TEST(Resample, KernelsOfThisProcessor) {
    const auto kernels = Lanczos3::available_kernels();
    EXPECT_EQ(kernels.front(), Lanczos3::Kernels::Portable);
#if defined(__x86_64__)
    EXPECT_GE(kernels.size(), 2u);  // SSE2 at least
#endif
}

TEST(Resample, FlatPlaneStaysFlat) {
    for (const auto& [w, h, ow, oh] : std::vector<std::array<std::uint32_t, 4>>{
             {1500, 1000, 1000, 667}, {10, 10, 25, 25}, {333, 77, 101, 9}, {2, 2, 1, 1}}) {
        Plane in = make_plane(w, h);
        std::memset(in.data.get(), 137, static_cast<std::size_t>(w) * h);
        for (const Lanczos3::Kernels kernels : Lanczos3::available_kernels()) {
            const Plane out = Lanczos3(in, ow, oh).apply(in, kernels);
            for (std::uint8_t v : values_of(out))
                ASSERT_EQ(v, 137) << w << "x" << h;
        }
    }
}

TEST(Resample, CentredDotStaysCentredAndSymmetric) {
    Plane in = make_plane(301, 301);
    std::memset(in.data.get(), 0, 301 * 301);
    in.row(150)[150] = 255;
    const Plane out = resample_lanczos3(in, 101, 101);
    std::uint8_t peak = 0;
    std::uint32_t peak_x = 0, peak_y = 0;
    for (std::uint32_t y = 0; y < 101; ++y) {
        for (std::uint32_t x = 0; x < 101; ++x) {
            if (out.row(y)[x] > peak) {
                peak = out.row(y)[x];
                peak_x = x;
                peak_y = y;
            }
            EXPECT_EQ(out.row(y)[x], out.row(100 - y)[x]);
            EXPECT_EQ(out.row(y)[x], out.row(y)[100 - x]);
            EXPECT_EQ(out.row(y)[x], out.row(x)[y]);
        }
    }
    EXPECT_EQ(peak_x, 50u);
    EXPECT_EQ(peak_y, 50u);
    EXPECT_GT(peak, 0);
}

TEST(Resample, EdgeStaysWhereItWas) {
    // A vertical edge at 3/4 of the width, scaled by 2/3: its middle must still be at 3/4.
    Plane in = make_plane(1200, 8);
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 1200; ++x)
            in.row(y)[x] = x < 900 ? 0 : 200;
    }
    const Plane out = resample_lanczos3(in, 800, 8);
    // Output sample 599 ends and 600 starts at exactly 3/4; they straddle the half level.
    EXPECT_LT(out.row(4)[599], 100);
    EXPECT_GT(out.row(4)[600], 100);
    EXPECT_EQ(out.row(4)[599] + out.row(4)[600], 200);
}

TEST(Resample, SameSizeIsACopy) {
    const Plane in = busy_plane(64, 48, 7);
    EXPECT_EQ(values_of(resample_lanczos3(in, 64, 48)), values_of(in));
}

// --- orientation ---

// The stored sample for display position (x, y) of an upright picture of size w x h, straight
// from the EXIF definitions ("the 0th row is the visual right-hand side, the 0th column the
// visual top" for 6, and so on), independent of orient().
std::pair<std::uint32_t, std::uint32_t> upright_position_of_stored(
    int orientation, std::uint32_t sx, std::uint32_t sy, std::uint32_t uw, std::uint32_t uh) {
    switch (orientation) {
        case 2:
            return {uw - 1 - sx, sy};
        case 3:
            return {uw - 1 - sx, uh - 1 - sy};
        case 4:
            return {sx, uh - 1 - sy};
        case 5:
            return {sy, sx};
        case 6:
            return {uw - 1 - sy, sx};
        case 7:
            return {uw - 1 - sy, uh - 1 - sx};
        case 8:
            return {sy, uh - 1 - sx};
        default:
            return {sx, sy};
    }
}

TEST(Orient, EveryOrientationGivesTheUprightPicture) {
    const std::uint32_t uw = 7, uh = 4;
    auto upright = [](std::uint32_t x, std::uint32_t y) {
        return static_cast<std::uint8_t>(y * 16 + x + 1);
    };
    for (int orientation = 0; orientation <= 9; ++orientation) {
        const bool swap = orientation >= 5 && orientation <= 8;
        const std::uint32_t sw = swap ? uh : uw, sh = swap ? uw : uh;
        Plane stored = make_plane(sw, sh);
        for (std::uint32_t sy = 0; sy < sh; ++sy) {
            for (std::uint32_t sx = 0; sx < sw; ++sx) {
                const auto [ux, uy] = upright_position_of_stored(orientation, sx, sy, uw, uh);
                stored.row(sy)[sx] = upright(ux, uy);
            }
        }
        const Plane out = orient(stored, orientation);
        ASSERT_EQ(out.width, uw) << orientation;
        ASSERT_EQ(out.height, uh) << orientation;
        EXPECT_EQ(oriented_size({sw, sh}, orientation), (Size{uw, uh}));
        for (std::uint32_t y = 0; y < uh; ++y) {
            for (std::uint32_t x = 0; x < uw; ++x) {
                EXPECT_EQ(out.row(y)[x], upright(x, y)) << orientation << " at " << x << "," << y;
            }
        }
    }
}

TEST(Orient, LargePlaneAcrossTiles) {
    const Plane in = busy_plane(1000, 667, 3);
    const Plane out = orient(in, 6);
    ASSERT_EQ(out.width, 667u);
    ASSERT_EQ(out.height, 1000u);
    for (std::uint32_t y = 0; y < out.height; y += 37) {
        for (std::uint32_t x = 0; x < out.width; x += 29) {
            EXPECT_EQ(out.row(y)[x], in.row(in.height - 1 - x)[y]);
        }
    }
}

// --- EXIF ---

// An APP1 payload with IFD0 holding one entry (tag, type, count, 4-byte value field).
std::string exif_block(bool big_endian, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                       std::uint32_t value_field) {
    std::string t;
    auto u16 = [&](unsigned v) {
        const char hi = static_cast<char>(v >> 8), lo = static_cast<char>(v & 0xFF);
        t += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    };
    auto u32 = [&](std::uint32_t v) {
        if (big_endian) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    t += big_endian ? "MM" : "II";
    u16(42);
    u32(8);
    u16(1);
    u16(tag);
    u16(type);
    u32(count);
    if (type == 3 && count == 1) {  // a SHORT sits in the first two bytes of the field
        u16(value_field);
        u16(0);
    } else {
        u32(value_field);
    }
    u32(0);
    return std::string("Exif\0\0", 6) + t;
}

int orientation_of(const std::string& block) {
    return exif_orientation(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
}

TEST(ExifOrientation, AllValuesInBothByteOrders) {
    for (const bool big_endian : {false, true}) {
        for (int value = 1; value <= 8; ++value) {
            EXPECT_EQ(orientation_of(exif_block(big_endian, 0x0112, 3, 1, value)), value)
                << (big_endian ? "MM " : "II ") << value;
        }
    }
}

TEST(ExifOrientation, AnythingElseMeansNoCorrection) {
    EXPECT_EQ(orientation_of(exif_block(false, 0x0112, 3, 1, 0)), 1);
    EXPECT_EQ(orientation_of(exif_block(true, 0x0112, 3, 1, 9)), 1);
    EXPECT_EQ(orientation_of(exif_block(false, 0x0112, 4, 1, 6)), 1);           // LONG, not SHORT
    EXPECT_EQ(orientation_of(exif_block(false, 0x0112, 3, 2, 0x00060006)), 1);  // count 2
    EXPECT_EQ(orientation_of(exif_block(false, 0x0110, 3, 1, 6)), 1);           // another tag
    EXPECT_EQ(orientation_of(std::string("Exif\0\0", 6) + "garbage!"), 1);
    EXPECT_EQ(orientation_of(std::string("Exif\0\0", 6)), 1);
    EXPECT_EQ(exif_orientation(nullptr, 0), 1);
    // The test support's own EXIF writer, as the fixtures use it.
    for (const bool big_endian : {false, true}) {
        test::JpegFixture f;
        f.orientation = 6;
        f.big_endian_exif = big_endian;
        const std::string jpeg = test::make_jpeg(f);
        const std::size_t at = jpeg.find("Exif");
        ASSERT_NE(at, std::string::npos);
        const auto length =
            static_cast<std::size_t>((static_cast<unsigned char>(jpeg[at - 2]) << 8) |
                                     static_cast<unsigned char>(jpeg[at - 1]));
        EXPECT_EQ(orientation_of(jpeg.substr(at, length - 2)), 6);
    }
}

}  // namespace
}  // namespace zorv::image
