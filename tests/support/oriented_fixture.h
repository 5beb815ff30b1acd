// A picture that is easy to recognise in any of the eight orientations (four differently
// coloured quadrants), stored the way a camera stores it for an EXIF orientation value.
#pragma once

#include <cstdint>
#include <string>

#include "support/jpeg_fixture.h"

namespace zorv::test {

// The upright picture, `upright_width` x `upright_height`, stored for `orientation` (1 to 8):
// the fixture's pixels are the stored ones (width and height swapped for 5 to 8) and its EXIF
// block carries the orientation in the given byte order.
JpegFixture oriented_fixture(std::uint32_t upright_width, std::uint32_t upright_height,
                             int orientation, bool big_endian);

// Empty when `preview` shows the upright quadrants (checked at their centres, with a tolerance
// for compression); otherwise what is wrong.
std::string upright_mismatch(const DecodedJpeg& preview);

}  // namespace zorv::test
