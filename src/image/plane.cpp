#include "image/plane.h"

namespace zorv::image {

Plane make_plane(std::uint32_t width, std::uint32_t height, std::size_t stride, std::size_t rows) {
    Plane plane;
    plane.width = width;
    plane.height = height;
    plane.stride = stride;
    plane.extent_width = width;
    plane.extent_height = height;
    // Default-initialised: no zero fill, so a large buffer costs only the pages written.
    plane.data.reset(new std::uint8_t[stride * rows + 1]);
    return plane;
}

}  // namespace zorv::image
