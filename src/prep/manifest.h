// The records of a gallery's "manifest.json", the contract with the phone app.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace zorv::manifest {

enum class Decision { Undecided };

struct ManifestImage {
    std::string id, original_filename, filename;
    std::size_t order_index;
    std::uint32_t width, height;
    Decision decision;
};

struct Manifest {
    std::uint32_t version;
    std::string gallery_id, title;
    std::size_t image_count;
    std::vector<ManifestImage> images;
};

// The exact "manifest.json" text: two-space indentation, members in record order, no trailing
// line break. Fails only when a text is not valid UTF-8.
Result<std::string> render(const Manifest& manifest);

}  // namespace zorv::manifest
