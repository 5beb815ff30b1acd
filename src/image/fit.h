// The preview size rule: fit inside a square box, aspect ratio kept, never enlarged.
#pragma once

#include <cstdint>

namespace zorv::image {

struct Size {
    std::uint32_t width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// When the long edge exceeds `limit`: ratio = min(limit / width, limit / height) in double
// precision, each side multiplied by it and rounded to nearest with halves away from zero, at
// least 1 (3000 x 2000 -> 1000 x 667, 4000 x 3 -> 1000 x 1, 2001 x 1 -> 1000 x 1). Otherwise the
// size is returned unchanged.
Size fit_within(Size size, std::uint32_t limit);

}  // namespace zorv::image
