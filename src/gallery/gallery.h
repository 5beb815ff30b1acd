// Turns dropped or chosen paths into the gallery title and the ordered list of JPEG files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace zorv::gallery {

struct ScannedSelection {
    std::string title;
    std::vector<std::filesystem::path> images;  // canonical, absolute, in gallery order
};

// One folder (links followed) is scanned one level deep; anything else is a set of loose
// JPEG files. Only reads the file system. Failure: a sentence for the user.
Result<ScannedSelection> scan_selection(const std::vector<std::filesystem::path>& paths);

// True when the extension of the last component is "jpg" or "jpeg", ASCII case ignored.
bool is_jpeg(const std::filesystem::path& path);

// Gallery order: component by component, each compared as raw unsigned bytes.
bool path_order_less(const std::filesystem::path& a, const std::filesystem::path& b);

// Full Unicode lower-casing (root locale) of UTF-8 text.
std::string unicode_lowercase(const std::string& text);

// The refusal for two images whose names are equal after lower-casing.
inline constexpr const char* kDuplicateFilenamesMessage =
    "These images have duplicate filenames. Select images with unique filenames.";

}  // namespace zorv::gallery
