// Whole-picture steps of a preview: resampling and orientation, plane by plane.
#pragma once

#include "image/fit.h"
#include "image/plane.h"

namespace zorv::image {

// Every plane resampled (Lanczos3) so the picture becomes target.width x target.height; planes
// that already are at that size, extent included, are kept as they are.
Picture resample_picture(Picture picture, Size target);

// Every plane turned upright for an EXIF orientation value (see orient.h).
Picture orient_picture(Picture picture, int orientation);

}  // namespace zorv::image
