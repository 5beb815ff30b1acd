// A prepared gallery as a session serves it, read and checked once when the session starts.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/result.h"
#include "common/unique_fd.h"

namespace zorv::transfer {

struct Package {
    // The manifest as served: compact, members in byte order, a "downloadPath" on every image.
    std::string manifest_json;
    // "images/<lowercase hyphenated id>.jpg" -> canonical path of the image file.
    std::unordered_map<std::string, std::filesystem::path> image_files;
    // The images folder opened when the session started; the images are opened relative to it.
    std::shared_ptr<const UniqueFd> images_folder;
};

// Reads "manifest.json" and checks that every image is a regular file inside the gallery's
// "images" folder. The files on disk are not changed.
Result<Package> load_package(const std::filesystem::path& gallery_dir);

}  // namespace zorv::transfer
