#include <utility>

#include "image/file_stream.h"
#include "image/fit.h"
#include "image/jpeg_decode.h"
#include "image/jpeg_encode.h"
#include "image/picture_ops.h"
#include "prep/convert.h"
#include "prep/image_format.h"

namespace zorv::prep {
namespace {

constexpr std::uint32_t kPreviewLongEdge = 1000;
constexpr int kQuality = 62;
constexpr std::size_t kReadBuffer = 8192;
constexpr std::size_t kWriteBuffer = 8192;
constexpr std::size_t kSniffBytes = 16;

}  // namespace

Result<PixelSize> convert_portable(const std::filesystem::path& source,
                                   const std::filesystem::path& destination) {
    image::MemoryBudget budget(image::kDecodeBudgetBytes);  // this call's alone
    return convert_portable(source, destination, budget);
}

Result<PixelSize> convert_portable(const std::filesystem::path& source,
                                   const std::filesystem::path& destination,
                                   image::MemoryBudget& budget, const StopFlag* stop) {
    auto file = image::InputFile::open(source, kReadBuffer);
    if (!file) return fail(file.error());
    std::optional<ImageFormat> format = format_from_extension(source);
    // The content's signature, when it has a known one, wins over the name.
    const auto head = file->peek(kSniffBytes);
    if (!head) return fail(head.error());
    if (const auto sniffed = format_from_signature(*head)) format = sniffed;
    if (!format) return fail(kUnknownFormatMessage);
    if (*format != ImageFormat::Jpeg) return fail(unsupported_format_message(*format));

    image::JpegDecodeOptions options;
    options.rgb = true;  // the whole picture, 8-bit R, G, B
    options.min_long_edge_if_too_large = kPreviewLongEdge;
    options.budget = &budget;
    options.stop = stop;
    auto decoded = image::decode_jpeg(*file, options);
    if (!decoded) return fail(std::move(decoded.error().message));

    // Scaling, then turning upright: the size rule and the filter are symmetric under the eight
    // orientations, so this gives the same picture as turning first, with less to turn.
    const image::Size target = image::fit_within(decoded->stored, kPreviewLongEdge);
    const image::Picture upright = image::orient_picture(
        image::resample_picture(std::move(decoded->picture), target), decoded->orientation);

    auto out = image::OutputFile::create(destination, kWriteBuffer);
    if (!out) return fail(out.error());
    if (auto encoded = image::encode_jpeg(upright, kQuality, decoded->icc_profile, *out);
        !encoded) {
        return fail(encoded.error());
    }
    if (auto closed = out->close(); !closed) return fail(closed.error());
    return PixelSize{upright.width(), upright.height()};
}

}  // namespace zorv::prep
