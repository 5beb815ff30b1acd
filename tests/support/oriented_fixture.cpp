#include "support/oriented_fixture.h"

#include <cstdlib>

namespace zorv::test {
namespace {

const Rgb kTopLeft{220, 30, 30}, kTopRight{30, 200, 30}, kBottomLeft{30, 30, 220},
    kBottomRight{230, 230, 120};

Rgb upright_colour(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    const bool right = x >= w / 2, bottom = y >= h / 2;
    return bottom ? (right ? kBottomRight : kBottomLeft) : (right ? kTopRight : kTopLeft);
}

}  // namespace

JpegFixture oriented_fixture(std::uint32_t uw, std::uint32_t uh, int orientation, bool big_endian) {
    const bool swap = orientation >= 5 && orientation <= 8;
    JpegFixture f;
    f.width = swap ? uh : uw;
    f.height = swap ? uw : uh;
    f.orientation = orientation;
    f.big_endian_exif = big_endian;
    f.quality = 85;
    f.chroma_subsampled = true;
    // Where stored sample (sx, sy) is seen once the picture is upright, from the EXIF meaning
    // of each value ("row 0 is the visual right-hand side, column 0 the visual top", ...).
    f.pattern = [=](std::uint32_t sx, std::uint32_t sy) {
        std::uint32_t x = sx, y = sy;
        switch (orientation) {
            case 2:
                x = uw - 1 - sx;
                break;
            case 3:
                x = uw - 1 - sx;
                y = uh - 1 - sy;
                break;
            case 4:
                y = uh - 1 - sy;
                break;
            case 5:
                x = sy;
                y = sx;
                break;
            case 6:
                x = uw - 1 - sy;
                y = sx;
                break;
            case 7:
                x = uw - 1 - sy;
                y = uh - 1 - sx;
                break;
            case 8:
                x = sy;
                y = uh - 1 - sx;
                break;
            default:
                break;
        }
        return upright_colour(x, y, uw, uh);
    };
    return f;
}

std::string upright_mismatch(const DecodedJpeg& preview) {
    const std::uint32_t w = preview.width, h = preview.height;
    struct Probe {
        std::uint32_t x, y;
        Rgb expected;
        const char* name;
    };
    const Probe probes[] = {{w / 4, h / 4, kTopLeft, "top left"},
                            {3 * w / 4, h / 4, kTopRight, "top right"},
                            {w / 4, 3 * h / 4, kBottomLeft, "bottom left"},
                            {3 * w / 4, 3 * h / 4, kBottomRight, "bottom right"}};
    std::string problems;
    for (const Probe& p : probes) {
        const Rgb got = preview.at(p.x, p.y);
        for (int c = 0; c < 3; ++c) {
            if (std::abs(got[c] - p.expected[c]) > 40) {
                problems += std::string(p.name) + " is " + std::to_string(got[0]) + "," +
                            std::to_string(got[1]) + "," + std::to_string(got[2]) + "; ";
                break;
            }
        }
    }
    return problems;
}

}  // namespace zorv::test
