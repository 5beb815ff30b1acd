// JPEG decoding on libjpeg-turbo: the header alone, or the pixels as planes, optionally at a
// reduced DCT scale, with the ICC profile and the EXIF orientation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "image/file_stream.h"
#include "image/fit.h"
#include "image/plane.h"

namespace zorv::image {

// Decoded pixel buffers larger than this are refused, and libjpeg's own working memory (the
// whole-image coefficient buffers of progressive files) is capped at the same amount.
inline constexpr std::size_t kMaxDecodedBytes = std::size_t{512} << 20;

struct JpegDecodeOptions {
    // Decode at scale_eighths / 8 of the stored size (1 to 8), in the DCT domain.
    int scale_eighths = 8;
    // When not 0, overrides scale_eighths with scale_eighths_for(stored size, this).
    std::uint32_t min_long_edge = 0;
    // false: the file's own components as planes, each at its own sampling and without colour
    // conversion (Y, Cb, Cr; or one grey plane; or R, G, B for RGB-coded files). true: R, G, B
    // planes at full size, converted by libjpeg. CMYK and YCCK files give R, G, B either way.
    bool rgb = false;
    std::size_t max_decoded_bytes = kMaxDecodedBytes;
};

struct DecodedJpeg {
    Size stored;              // the frame size as stored, before any orientation
    Picture picture;          // at the requested scale
    std::string icc_profile;  // the APP2 profile bytes; empty when the file has none
    int orientation = 1;      // EXIF orientation, 1 to 8 (1 when absent or invalid)
};

struct JpegFailure {
    enum class Stage { Header, Pixels };
    Stage stage;          // Header: not readable as a JPEG at all; Pixels: damaged or too large
    std::string message;  // libjpeg's message, the OS error text, or the too-large sentence
};

// Reads the markers up to the first scan and returns the stored frame size; no pixel is
// decoded. Failure: libjpeg's message, or the OS error text for a read error.
Result<Size> read_jpeg_size(InputFile& file);

tl::expected<DecodedJpeg, JpegFailure> decode_jpeg(InputFile& file,
                                                   const JpegDecodeOptions& options);

// The smallest M (1 to 8) for which the long edge decoded at M/8 is still at least `target`
// (8 when the long edge is not larger than the target).
int scale_eighths_for(Size stored, std::uint32_t target);

// "The image is too large to decode: W x H pixels"
std::string too_large_message(Size stored);

}  // namespace zorv::image
