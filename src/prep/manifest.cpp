#include "prep/manifest.h"

#include <nlohmann/json.hpp>

namespace zorv::manifest {
namespace {

const char* decision_text(Decision decision) {
    switch (decision) {
        case Decision::Undecided:
            return "undecided";
    }
    return "undecided";
}

}  // namespace

Result<std::string> render(const Manifest& manifest) {
    // ordered_json keeps insertion order, and dump(2) writes exactly the layout the phone app
    // reads: two-space indent, ": ", lowercase \u00xx escapes, "/" and UTF-8 as they are.
    nlohmann::ordered_json images = nlohmann::ordered_json::array();
    for (const ManifestImage& image : manifest.images) {
        images.push_back({
            {"id", image.id},
            {"originalFilename", image.original_filename},
            {"filename", image.filename},
            {"orderIndex", image.order_index},
            {"width", image.width},
            {"height", image.height},
            {"decision", decision_text(image.decision)},
        });
    }
    const nlohmann::ordered_json document = {
        {"version", manifest.version}, {"galleryId", manifest.gallery_id},
        {"title", manifest.title},     {"imageCount", manifest.image_count},
        {"images", std::move(images)},
    };
    try {
        return document.dump(2);
    } catch (const nlohmann::json::exception& error) {
        return fail(std::string("Cannot write the gallery manifest: ") + error.what());
    }
}

}  // namespace zorv::manifest
