/*
 * Runs the resampler or the orientation step over a picture's planes, replacing them one at a time
 * in the picture taken by value, so each old plane is freed as its successor arrives.
 */
#include "image/picture_ops.h"

#include <optional>
#include <utility>

#include "image/orient.h"
#include "image/resample.h"

namespace zorv::image {

Picture resample_picture(Picture picture, Size target) {
    std::optional<Lanczos3> weights;  // planes of one geometry share them
    for (Plane& plane : picture.planes) {
        const bool done = plane.width == target.width && plane.height == target.height &&
                          plane.extent_width == target.width &&
                          plane.extent_height == target.height;
        if (done) continue;
        // With one full-size plane and two equally subsampled ones, the third reuses the second's
        // weights.
        if (!weights || !weights->fits(plane)) weights.emplace(plane, target.width, target.height);
        plane = weights->apply(plane);
    }
    return picture;
}

Picture orient_picture(Picture picture, int orientation) {
    // Returning early avoids the fresh copy orient makes even for value 1.
    if (orientation < 2 || orientation > 8) return picture;
    for (Plane& plane : picture.planes)
        plane = orient(plane, orientation);
    return picture;
}

}  // namespace zorv::image
