// Opens one served image fresh from disk for every request; the response reads it in pieces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/unique_fd.h"

namespace zorv::transfer {

struct OpenImage {
    UniqueFd fd;
    std::uint64_t size;  // when it was opened; the response announces this length
};

// Opens the gallery's images folder once per session: each image is then opened relative to
// this handle, so swapping the folder for a link later changes nothing. Failure: the system's
// description.
Result<UniqueFd> open_images_folder(const std::filesystem::path& canonical_dir);

// `name` inside `images_folder`, or nothing when the entry is missing, is not a regular file (a
// symbolic link, a folder, a FIFO, ...) or cannot be opened.
std::optional<OpenImage> open_served_image(const UniqueFd& images_folder, const std::string& name);

}  // namespace zorv::transfer
