// Image formats as the preview conversion recognises them: by file-name extension, and by the
// signature at the start of the content.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace zorv::prep {

enum class ImageFormat { Jpeg, Png, Gif, WebP, Tiff, Bmp, Ico, Heif, Avif, Qoi, OpenExr, Hdr };

// From the extension of the last path component, ASCII case ignored; none when unknown.
std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path);

// From the first bytes of the content (16 are enough); none when no signature matches.
std::optional<ImageFormat> format_from_signature(std::span<const std::uint8_t> head);

// "The image format PNG is not supported."
std::string unsupported_format_message(ImageFormat format);

inline constexpr const char* kUnknownFormatMessage =
    "The image format could not be determined from the file name.";

}  // namespace zorv::prep
