// EXIF orientation: the correction that makes a stored picture upright.
#pragma once

#include "image/fit.h"
#include "image/plane.h"

namespace zorv::image {

// Orientation values 1 to 8 as EXIF defines them; the correction applied is 1 none, 2 mirror
// left-right, 3 rotate 180 degrees, 4 mirror top-bottom, 5 transpose, 6 rotate 90 degrees
// clockwise, 7 transverse, 8 rotate 90 degrees counter-clockwise. Any other value means none.
bool swaps_axes(int orientation);
Size oriented_size(Size stored, int orientation);

// The plane after the correction (a new, tightly packed plane).
Plane orient(const Plane& in, int orientation);

}  // namespace zorv::image
