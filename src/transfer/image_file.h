// Reads one served image fresh from disk for every request.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zorv::transfer {

// The whole file, or nothing when the entry is missing, is not a regular file (a symbolic link,
// a folder, a FIFO, ...) or cannot be read.
std::optional<std::string> read_served_image(const std::filesystem::path& path);

}  // namespace zorv::transfer
