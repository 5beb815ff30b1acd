// The orientation tag of an EXIF block, read with libexif.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorv::image {

// `data` is an APP1 payload starting with "Exif\0\0". Returns the value of tag 0x0112
// (Orientation) of the first image directory when it is a SHORT with count 1 (either byte
// order) and lies in 1..8; otherwise 1 (no correction).
int exif_orientation(const std::uint8_t* data, std::size_t size);

}  // namespace zorv::image
