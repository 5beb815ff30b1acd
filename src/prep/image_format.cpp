#include "prep/image_format.h"

#include <array>
#include <cstring>
#include <string_view>

namespace zorv::prep {
namespace {

struct Extension {
    std::string_view name;
    ImageFormat format;
};

constexpr std::array kExtensions{
    Extension{"jpg", ImageFormat::Jpeg},    Extension{"jpeg", ImageFormat::Jpeg},
    Extension{"jpe", ImageFormat::Jpeg},    Extension{"jfif", ImageFormat::Jpeg},
    Extension{"png", ImageFormat::Png},     Extension{"apng", ImageFormat::Png},
    Extension{"gif", ImageFormat::Gif},     Extension{"webp", ImageFormat::WebP},
    Extension{"tif", ImageFormat::Tiff},    Extension{"tiff", ImageFormat::Tiff},
    Extension{"bmp", ImageFormat::Bmp},     Extension{"ico", ImageFormat::Ico},
    Extension{"heic", ImageFormat::Heif},   Extension{"heif", ImageFormat::Heif},
    Extension{"avif", ImageFormat::Avif},   Extension{"qoi", ImageFormat::Qoi},
    Extension{"exr", ImageFormat::OpenExr}, Extension{"hdr", ImageFormat::Hdr},
};

// A signature: bytes at an offset; '?' in a pattern is not a wildcard, offsets skip instead.
struct Signature {
    std::size_t offset;
    std::string_view bytes;
    ImageFormat format;
};

using namespace std::string_view_literals;
constexpr std::array kSignatures{
    Signature{0, "\xFF\xD8\xFF"sv, ImageFormat::Jpeg},
    Signature{0, "\x89PNG\r\n\x1A\n"sv, ImageFormat::Png},
    Signature{0, "GIF87a"sv, ImageFormat::Gif},
    Signature{0, "GIF89a"sv, ImageFormat::Gif},
    Signature{8, "WEBP"sv, ImageFormat::WebP},  // after "RIFF" and a length, checked below
    Signature{0, "II*\0"sv, ImageFormat::Tiff},
    Signature{0, "MM\0*"sv, ImageFormat::Tiff},
    Signature{0, "BM"sv, ImageFormat::Bmp},
    Signature{0, "\0\0\1\0"sv, ImageFormat::Ico},
    Signature{4, "ftypheic"sv, ImageFormat::Heif},
    Signature{4, "ftypheix"sv, ImageFormat::Heif},
    Signature{4, "ftypmif1"sv, ImageFormat::Heif},
    Signature{4, "ftypavif"sv, ImageFormat::Avif},
    Signature{0, "qoif"sv, ImageFormat::Qoi},
    Signature{0, "\x76\x2F\x31\x01"sv, ImageFormat::OpenExr},
    Signature{0, "#?RADIANCE"sv, ImageFormat::Hdr},
};

bool matches(std::span<const std::uint8_t> head, const Signature& signature) {
    if (head.size() < signature.offset + signature.bytes.size()) return false;
    if (signature.format == ImageFormat::WebP && std::memcmp(head.data(), "RIFF", 4) != 0) {
        return false;
    }
    return std::memcmp(head.data() + signature.offset, signature.bytes.data(),
                       signature.bytes.size()) == 0;
}

std::string_view format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::Jpeg:
            return "JPEG";
        case ImageFormat::Png:
            return "PNG";
        case ImageFormat::Gif:
            return "GIF";
        case ImageFormat::WebP:
            return "WebP";
        case ImageFormat::Tiff:
            return "TIFF";
        case ImageFormat::Bmp:
            return "BMP";
        case ImageFormat::Ico:
            return "ICO";
        case ImageFormat::Heif:
            return "HEIF";
        case ImageFormat::Avif:
            return "AVIF";
        case ImageFormat::Qoi:
            return "QOI";
        case ImageFormat::OpenExr:
            return "OpenEXR";
        case ImageFormat::Hdr:
            return "Radiance HDR";
    }
    return "unknown";
}

}  // namespace

std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size()) return std::nullopt;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const Extension& known : kExtensions) {
        if (known.name == extension) return known.format;
    }
    return std::nullopt;
}

std::optional<ImageFormat> format_from_signature(std::span<const std::uint8_t> head) {
    for (const Signature& signature : kSignatures) {
        if (matches(head, signature)) return signature.format;
    }
    return std::nullopt;
}

std::string unsupported_format_message(ImageFormat format) {
    return "The image format " + std::string(format_name(format)) + " is not supported.";
}

}  // namespace zorv::prep
