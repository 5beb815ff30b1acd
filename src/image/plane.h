// 8-bit image planes: what the JPEG decoder produces and the resampler, the orientation step and
// the encoder consume. A picture is one plane (grey) or three (Y, Cb, Cr or R, G, B).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zorv::image {

enum class ColorModel { Grey, YCbCr, Rgb };

// Frees a plane's bytes: from operator new[], or a private mapping of `mapped` bytes.
struct PlaneMemory {
    std::size_t mapped = 0;
    void operator()(std::uint8_t* bytes) const;
};

struct Plane {
    std::uint32_t width = 0, height = 0;  // valid samples
    std::size_t stride = 0;               // bytes from one row to the next, >= width
    // The picture's size measured in this plane's samples. Equal to width x height for a plane
    // at full size; fractional when the plane is a subsampled or DCT-scaled component whose last
    // column or row covers only part of a pixel.
    double extent_width = 0, extent_height = 0;
    std::unique_ptr<std::uint8_t[], PlaneMemory>
        data;  // stride * rows_allocated bytes, uninitialised

    std::uint8_t* row(std::uint32_t y) { return data.get() + y * stride; }
    const std::uint8_t* row(std::uint32_t y) const { return data.get() + y * stride; }
};

// A plane of width x height (extent equal to the size) with room for `rows` rows of `stride`
// bytes. The bytes are not initialised. Planes of the sizes a photograph's preview steps use
// come with their pages in place (on Linux); larger ones are lazy, so pages that are never
// written are never touched.
Plane make_plane(std::uint32_t width, std::uint32_t height, std::size_t stride, std::size_t rows);
inline Plane make_plane(std::uint32_t width, std::uint32_t height) {
    return make_plane(width, height, width, height);
}

struct Picture {
    ColorModel model = ColorModel::Rgb;
    std::vector<Plane> planes;  // 1 for Grey, 3 otherwise

    std::uint32_t width() const { return planes.empty() ? 0 : planes[0].width; }
    std::uint32_t height() const { return planes.empty() ? 0 : planes[0].height; }
};

}  // namespace zorv::image
