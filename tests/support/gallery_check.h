// What a finished gallery folder on disk must be, checked without the product's own reader.
#pragma once

#include <filesystem>
#include <string>

namespace zorv::test {

// Empty when `dir` is a complete gallery: "manifest.json" parses, its galleryId is the folder's
// name, its images list exactly the files of "images" and each of those is a JPEG that libjpeg
// decodes cleanly. Otherwise the first problem found.
std::string gallery_problem(const std::filesystem::path& dir);

}  // namespace zorv::test
