/*
 * Turns a plane upright by walking the input bytes from a start offset with two signed steps, one
 * per output column and one per output row, so a single copy loop serves every orientation. The
 * switch picks those three numbers and oriented_size gives the shape of the result. The two must
 * agree: exactly the cases that step by the stride along an output row are the ones for which
 * swaps_axes is true. The input is only read.
 */
#include "image/orient.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace zorv::image {

// A value outside 1 to 8, such as 0 or 9, gives false, so the size is kept just as orient then
// keeps the pixels.
bool swaps_axes(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

Size oriented_size(Size stored, int orientation) {
    return swaps_axes(orientation) ? Size{stored.height, stored.width} : stored;
}

Plane orient(const Plane& in, int orientation) {
    const std::uint32_t w = in.width, h = in.height;
    // Signed, because several cases below negate it; the unsigned stride would wrap instead.
    const auto stride = static_cast<std::ptrdiff_t>(in.stride);
    const std::ptrdiff_t last_col = static_cast<std::ptrdiff_t>(w) - 1;
    const std::ptrdiff_t last_row = (static_cast<std::ptrdiff_t>(h) - 1) * stride;
    // Output sample (x, y) is input byte base + x * dx + y * dy.
    std::ptrdiff_t base = 0, dx = 1, dy = stride;
    // Example: a 3 x 2 plane with stride 4 has last_col 2 and last_row 4. Orientation 6 sets base
    // 4, dx -4, dy 1, so the output rows read bytes 4 0, 5 1 and 6 2: each is an input column
    // taken from the bottom up.
    switch (orientation) {
        case 2:
            base = last_col;
            dx = -1;
            dy = stride;
            break;
        case 3:
            base = last_row + last_col;
            dx = -1;
            dy = -stride;
            break;
        case 4:
            base = last_row;
            dx = 1;
            dy = -stride;
            break;
        case 5:
            base = 0;
            dx = stride;
            dy = 1;
            break;
        case 6:
            base = last_row;
            dx = -stride;
            dy = 1;
            break;
        case 7:
            base = last_row + last_col;
            dx = -stride;
            dy = -1;
            break;
        case 8:
            base = last_col;
            dx = stride;
            dy = -1;
            break;
        default:
            break;
    }
    const Size size = oriented_size({w, h}, orientation);
    Plane out = make_plane(size.width, size.height);
    // An empty side makes last_col or last_row negative, so base must not be applied to the
    // buffer.
    if (size.width == 0 || size.height == 0) return out;
    const std::uint8_t* src = in.data.get() + base;
    // Tiles keep both the reads and the writes of a rotation within a few cache lines.
    constexpr std::uint32_t kTile = 32;
    for (std::uint32_t ty = 0; ty < size.height; ty += kTile) {
        const std::uint32_t y_end = std::min(size.height, ty + kTile);
        for (std::uint32_t tx = 0; tx < size.width; tx += kTile) {
            const std::uint32_t x_end = std::min(size.width, tx + kTile);
            for (std::uint32_t y = ty; y < y_end; ++y) {
                std::uint8_t* dst = out.row(y);
                const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(y) * dy;
                for (std::uint32_t x = tx; x < x_end; ++x) {
                    dst[x] = s[static_cast<std::ptrdiff_t>(x) * dx];
                }
            }
        }
    }
    return out;
}

}  // namespace zorv::image
