#include "prep/convert.h"

#if defined(__APPLE__)
#include <sys/stat.h>
#include <sys/utsname.h>
#endif

#include <jpeglib.h>
#include <cstdio>  // before jpeglib.h, which needs FILE

#include <algorithm>
#include <string>

#include "bridge/zorv_imageio_thumbnail.h"
#if !defined(__APPLE__)
#include "bridge/portable_thumbnail.h"
#endif
#include "common/file_io.h"
#include "image/file_stream.h"
#include "image/jpeg_decode.h"
#include "prep/convert_with.h"
#include "prep/image_format.h"

namespace zorv::prep {
namespace {

constexpr std::uint32_t kPreviewLongEdge = 1000;
constexpr double kBridgeQuality = 0.62;
// Raise with any change to what a preview holds (the routes, resampling, encoding, metadata).
constexpr int kConversionVersion = 1;
constexpr std::size_t kProbeBuffer = 8192;

// The source opened once, with the stored frame size read from its header alone (the decoder
// is the one the extension names).
struct Probed {
    image::InputFile file;
    image::Size stored;
};

Result<Probed> probe(const std::filesystem::path& source) {
    auto file = image::InputFile::open(source, kProbeBuffer);
    if (!file) return fail(file.error());
    const auto format = format_from_extension(source);
    if (!format) return fail(kUnknownFormatMessage);
    if (*format != ImageFormat::Jpeg) return fail(unsupported_format_message(*format));
    auto stored = image::read_jpeg_size(*file);
    if (!stored) return fail(stored.error());
    return Probed{std::move(*file), *stored};
}

#if defined(__APPLE__)
// ImageIO creates its file with the permissions the umask leaves, and every file of a gallery
// is private (0600). A file that cannot be made so counts as not written.
std::int32_t private_imageio_thumbnail(const char* source, const char* destination,
                                       std::int32_t max_pixel_size, std::int32_t* width,
                                       std::int32_t* height, double quality) {
    const std::int32_t code =
        zorv_imageio_thumbnail(source, destination, max_pixel_size, width, height, quality);
    if (code == 0 && ::chmod(destination, kPrivateFileMode) != 0) return 7;
    return code;
}
#endif

}  // namespace

Result<PixelSize> convert_with(const std::filesystem::path& source,
                               const std::filesystem::path& destination,
                               const ThumbnailFunction& thumbnail, image::MemoryBudget* budget,
                               const StopFlag* stop) {
    auto probed = probe(source);
    if (!probed) return fail(probed.error());
    const image::Size stored = probed->stored;

    if (std::max(stored.width, stored.height) <= kPreviewLongEdge) {
        if (image::has_nul_byte(destination)) return fail(image::kDestinationNulMessage);
        // From the descriptor that was probed: a file renamed over the source since then must
        // not become a preview that the probed size does not describe.
        if (auto copied = copy_open_file(probed->file.descriptor(), destination); !copied) {
            return fail(copied.error());
        }
        return PixelSize{stored.width, stored.height};
    }

    if (image::has_nul_byte(source)) return fail(image::kSourceNulMessage);
    if (image::has_nul_byte(destination)) return fail(image::kDestinationNulMessage);
    std::int32_t width = 0, height = 0;
    const std::int32_t code = thumbnail(source.c_str(), destination.c_str(), kPreviewLongEdge,
                                        &width, &height, kBridgeQuality);
    if (code == 0) {
        return PixelSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    }
    // Once stopped, a failed bridge (its decode ended early, or it failed anyway) is not
    // followed by a second decode of the same file.
    if (stop != nullptr && stop->requested()) return fail(image::kDecodeStoppedMessage);
    image::MemoryBudget own_budget(image::kDecodeBudgetBytes);
    auto fallback =
        convert_portable(source, destination, budget != nullptr ? *budget : own_budget, stop);
    if (fallback) return fallback;
    return fail("Apple ImageIO processing failed (" + std::to_string(code) +
                "); fallback failed: " + fallback.error());
}

Result<PixelSize> convert(const std::filesystem::path& source,
                          const std::filesystem::path& destination) {
#if defined(__APPLE__)
    return convert_with(source, destination, &private_imageio_thumbnail);
#else
    return convert_with(source, destination, &zorv_imageio_thumbnail);
#endif
}

Result<PixelSize> convert(const std::filesystem::path& source,
                          const std::filesystem::path& destination, image::MemoryBudget& budget,
                          const StopFlag* stop) {
#if defined(__APPLE__)
    // ImageIO keeps its memory to itself and cannot be interrupted; only the portable fallback
    // decodes here.
    return convert_with(source, destination, &private_imageio_thumbnail, &budget, stop);
#else
    const auto thumbnail = [&budget, stop](const char* from, const char* to, std::int32_t size,
                                           std::int32_t* width, std::int32_t* height,
                                           double quality) {
        return bridge::portable_thumbnail(from, to, size, width, height, quality, budget, stop);
    };
    return convert_with(source, destination, thumbnail, &budget, stop);
#endif
}

std::string conversion_signature() {
    std::string signature = "conversion " + std::to_string(kConversionVersion) + ", " +
                            std::to_string(kPreviewLongEdge) + " px, quality " +
                            std::to_string(kBridgeQuality) + ", libjpeg-turbo " +
                            std::to_string(LIBJPEG_TURBO_VERSION_NUMBER);
#if defined(__APPLE__)
    // ImageIO's output may change with any update of the system.
    struct utsname system {};
    signature += ", ImageIO of Darwin ";
    signature += ::uname(&system) == 0 ? system.release : "(unknown)";
#endif
    return signature;
}

}  // namespace zorv::prep
