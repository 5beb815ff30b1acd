// Baseline JPEG encoding on libjpeg-turbo.
#pragma once

#include <string_view>

#include "common/file_io.h"
#include "common/result.h"
#include "image/file_stream.h"
#include "image/plane.h"

namespace zorv::image {

// Writes `picture` (three planes of equal size, or one grey plane, which is written with
// neutral chroma) to `out` as a baseline JFIF file: components Y, Cb, Cr, each sampled 1 x 1;
// the IJG quality tables scaled for `quality` (1 to 100, forced baseline); the standard Huffman
// tables; segments in the order APP0 (JFIF), `icc_profile` in APP2 segments when it is not
// empty, SOF0, the quantisation tables, the Huffman tables, the scan; no EXIF.
// Failure: the OS error text when writing failed, libjpeg's message otherwise. The file is
// flushed but not closed.
Result<Unit> encode_jpeg(const Picture& picture, int quality, std::string_view icc_profile,
                         OutputFile& out);

}  // namespace zorv::image
