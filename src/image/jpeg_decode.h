// JPEG decoding on libjpeg-turbo: the header alone, or the pixels as planes, optionally at a
// reduced DCT scale, with the ICC profile and the EXIF orientation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "common/stop_flag.h"
#include "image/file_stream.h"
#include "image/fit.h"
#include "image/memory_budget.h"
#include "image/plane.h"

namespace zorv::image {

// The decode memory of one preparation, shared by all its workers: the decoded planes plus
// libjpeg's working memory (for multi-scan files the whole-image coefficient buffers, 128 bytes
// per block). A 150-megapixel progressive 4:4:4 photograph needs about 0.95 GB of it.
inline constexpr std::size_t kDecodeBudgetBytes = std::size_t{1} << 30;

// No encoder writes more scans than this (libjpeg's progressions have about ten, optimised
// ones a few dozen); a file with more is damaged or made to stall the decoder, since every
// scan may walk the whole image again.
inline constexpr std::size_t kMaxScans = 200;

struct JpegDecodeOptions {
    // Decode at scale_eighths / 8 of the stored size (1 to 8), in the DCT domain.
    int scale_eighths = 8;
    // When not 0, overrides scale_eighths with scale_eighths_for(stored size, this).
    std::uint32_t min_long_edge = 0;
    // false: the file's own components as planes, each at its own sampling and without colour
    // conversion (Y, Cb, Cr; or one grey plane; or R, G, B for RGB-coded files). true: R, G, B
    // planes at full size, converted by libjpeg. CMYK and YCCK files give R, G, B either way.
    bool rgb = false;
    // When not 0 and the decode at the chosen scale would not fit the budget: decode at
    // scale_eighths_for(stored size, this) instead, if that fits.
    std::uint32_t min_long_edge_if_too_large = 0;
    // Shared with other decodes, which the decode waits for while they hold too much of it;
    // null: kDecodeBudgetBytes for this decode alone.
    MemoryBudget* budget = nullptr;
    // When set, the decode ends early once the stop is requested (checked before each call
    // that decodes rows, and before each iMCU row of input that a multi-scan file absorbs);
    // null: the decode always runs to its end.
    const StopFlag* stop = nullptr;
};

struct DecodedJpeg {
    Size stored;              // the frame size as stored, before any orientation
    Picture picture;          // at the requested scale
    std::string icc_profile;  // the APP2 profile bytes; empty when the file has none
    int orientation = 1;      // EXIF orientation, 1 to 8 (1 when absent or invalid)
    Reservation memory;       // the picture's bytes in the budget, given back with it
};

inline constexpr const char* kDecodeStoppedMessage = "The decode was stopped.";

struct JpegFailure {
    enum class Stage { Header, Pixels, Stopped };
    // Header: not readable as a JPEG at all; Pixels: damaged or too large; Stopped: the stop
    // flag ended the decode (the message is kDecodeStoppedMessage)
    Stage stage;
    // libjpeg's message, the OS error text, the too-large or the too-many-scans sentence
    std::string message;
};

// Reads the markers up to the first scan and returns the stored frame size; no pixel is
// decoded. Failure: libjpeg's message, or the OS error text for a read error.
Result<Size> read_jpeg_size(InputFile& file);

// Only the first EXIF block and the ICC chunks are kept in memory. The memory the decode needs
// is worked out from the header and reserved before any pixel is decoded, so a picture too
// large for the whole budget is refused at once (complete or not); a multi-scan file is
// refused when it has more than kMaxScans scans.
tl::expected<DecodedJpeg, JpegFailure> decode_jpeg(InputFile& file,
                                                   const JpegDecodeOptions& options);

// The smallest M (1 to 8) for which the long edge decoded at M/8 is still at least `target`
// (8 when the long edge is not larger than the target).
int scale_eighths_for(Size stored, std::uint32_t target);

// "The image is too large to decode: W x H pixels"
std::string too_large_message(Size stored);

// For a file with more than kMaxScans scans.
std::string too_many_scans_message();

}  // namespace zorv::image
