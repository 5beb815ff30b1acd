// A prepared gallery written directly by the test: "manifest.json" rendered by the manifest
// module and tiny JPEG previews, without running the preparation.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zorv::test {

struct FixtureImage {
    std::string id;        // lowercase hyphenated
    std::string filename;  // in "images"
    std::string bytes;
};

struct FixtureGallery {
    std::filesystem::path dir;
    std::vector<FixtureImage> images;
};

// Writes `count` distinct images and the manifest under `dir` (created).
FixtureGallery write_fixture_gallery(const std::filesystem::path& dir, std::size_t count);

}  // namespace zorv::test
