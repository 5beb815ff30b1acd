// The thumbnail bridge where Apple ImageIO does not exist, on libjpeg-turbo: decode at the
// smallest DCT scale that still covers the requested size, Lanczos3 down to the preview size,
// turn upright by the EXIF orientation, encode. The source's ICC profile is kept; no EXIF is
// written. Nothing is cached and the full-size image is never held in memory.
#include <cmath>
#include <cstdint>

#include "bridge/portable_thumbnail.h"
#include "bridge/zorv_imageio_thumbnail.h"
#include "image/file_stream.h"
#include "image/fit.h"
#include "image/jpeg_decode.h"
#include "image/jpeg_encode.h"
#include "image/picture_ops.h"

namespace {

using namespace zorv::image;

// Large enough that libjpeg-turbo's fast Huffman path (which wants a few KB ahead) nearly
// always applies; small next to the decoded picture.
constexpr std::size_t kReadBuffer = std::size_t{256} << 10;
constexpr std::size_t kWriteBuffer = std::size_t{64} << 10;

int quality_percent(double quality) {
    if (!(quality >= 0.0)) quality = 0.0;  // NaN too
    if (quality > 1.0) quality = 1.0;
    const long percent = std::lround(quality * 100.0);
    return percent < 1 ? 1 : static_cast<int>(percent);  // libjpeg's lowest quality is 1
}

std::int32_t make_thumbnail(const char* source_path, const char* destination_path,
                            std::int32_t max_pixel_size, std::int32_t* out_width,
                            std::int32_t* out_height, double quality, MemoryBudget& budget,
                            const zorv::StopFlag* stop) {
    if (*source_path == '\0') return 2;
    auto file = InputFile::open(source_path, kReadBuffer);
    if (!file) return 3;

    JpegDecodeOptions options;
    options.min_long_edge = static_cast<std::uint32_t>(max_pixel_size);
    options.budget = &budget;
    options.stop = stop;
    auto decoded = decode_jpeg(*file, options);
    if (!decoded) return decoded.error().stage == JpegFailure::Stage::Header ? 3 : 4;

    // The size rule on the stored size; it is symmetric, so turning afterwards gives the same
    // size as turning first.
    const Size target = fit_within(decoded->stored, static_cast<std::uint32_t>(max_pixel_size));
    const Picture upright =
        orient_picture(resample_picture(std::move(decoded->picture), target), decoded->orientation);

    if (*destination_path == '\0') return 5;
    auto out = OutputFile::create(destination_path, kWriteBuffer);
    if (!out) return 6;
    if (!encode_jpeg(upright, quality_percent(quality), decoded->icc_profile, *out)) return 7;
    if (!out->close()) return 7;
    *out_width = static_cast<std::int32_t>(upright.width());
    *out_height = static_cast<std::int32_t>(upright.height());
    return 0;
}

}  // namespace

namespace zorv::bridge {

std::int32_t portable_thumbnail(const char* source_path, const char* destination_path,
                                std::int32_t max_pixel_size, std::int32_t* out_width,
                                std::int32_t* out_height, double quality, MemoryBudget& budget,
                                const StopFlag* stop) {
    if (source_path == nullptr || destination_path == nullptr || out_width == nullptr ||
        out_height == nullptr || max_pixel_size <= 0) {
        return 1;
    }
    try {
        return make_thumbnail(source_path, destination_path, max_pixel_size, out_width, out_height,
                              quality, budget, stop);
    } catch (...) {
        return 4;  // out of memory while making the thumbnail
    }
}

}  // namespace zorv::bridge

extern "C" int32_t zorv_imageio_thumbnail(const char* source_path, const char* destination_path,
                                          int32_t max_pixel_size, int32_t* out_width,
                                          int32_t* out_height, double quality) {
    try {
        MemoryBudget budget(kDecodeBudgetBytes);  // this call's alone
        return zorv::bridge::portable_thumbnail(source_path, destination_path, max_pixel_size,
                                                out_width, out_height, quality, budget);
    } catch (...) {
        return 4;
    }
}
