// `convert` with the thumbnail function passed in, so tests can make the bridge fail on
// purpose. Not for other modules: they call convert().
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "common/result.h"
#include "prep/convert.h"

namespace zorv::prep {

using ThumbnailFunction = std::function<std::int32_t(
    const char* source_path, const char* destination_path, std::int32_t max_pixel_size,
    std::int32_t* out_width, std::int32_t* out_height, double quality)>;

// `budget` is what the portable fallback decodes in; null: a budget of its own. `stop`, when
// set, is passed to the fallback's decode, and once requested keeps a failed bridge from
// falling back at all.
Result<PixelSize> convert_with(const std::filesystem::path& source,
                               const std::filesystem::path& destination,
                               const ThumbnailFunction& thumbnail,
                               image::MemoryBudget* budget = nullptr,
                               const StopFlag* stop = nullptr);

}  // namespace zorv::prep
