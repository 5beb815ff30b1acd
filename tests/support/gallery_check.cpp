#include "support/gallery_check.h"

#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/jpeg_fixture.h"
#include "support/temp_dir.h"

namespace zorv::test {

namespace fs = std::filesystem;

std::string gallery_problem(const fs::path& dir) {
    nlohmann::json manifest;
    try {
        manifest = nlohmann::json::parse(read_bytes(dir / "manifest.json"));
    } catch (const std::exception& error) {
        return dir.string() + ": manifest.json unreadable: " + error.what();
    }
    if (manifest.value("galleryId", "") != dir.filename().string()) {
        return dir.string() + ": galleryId is not the folder's name";
    }
    const auto& images = manifest["images"];
    if (!images.is_array() || manifest["imageCount"] != images.size()) {
        return dir.string() + ": imageCount does not match images";
    }
    std::set<std::string> listed, present;
    for (const auto& image : images)
        listed.insert(image.value("filename", ""));
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir / "images", error))
        present.insert(entry.path().filename().string());
    if (error) return dir.string() + ": images unreadable: " + error.message();
    if (listed != present) return dir.string() + ": manifest and images folder disagree";
    for (const std::string& name : present) {
        try {
            decode_jpeg_file(dir / "images" / name);
        } catch (const std::exception& failure) {
            return (dir / "images" / name).string() + ": " + failure.what();
        }
    }
    return {};
}

}  // namespace zorv::test
