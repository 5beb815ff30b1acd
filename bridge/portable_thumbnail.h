// The libjpeg-turbo thumbnail bridge with its decode memory taken from a budget shared with
// other conversions. zorv_imageio_thumbnail on this platform is this with a budget of its own.
#pragma once

#include <cstdint>

#include "common/stop_flag.h"
#include "image/memory_budget.h"

namespace zorv::bridge {

// The contract of zorv_imageio_thumbnail (codes 0 to 7); the decode waits for its share of
// `budget`, and a source too large for the whole budget gives 4. A decode ended by `stop`
// (when given) gives 4 too, before the destination is created.
std::int32_t portable_thumbnail(const char* source_path, const char* destination_path,
                                std::int32_t max_pixel_size, std::int32_t* out_width,
                                std::int32_t* out_height, double quality,
                                image::MemoryBudget& budget, const StopFlag* stop = nullptr);

}  // namespace zorv::bridge
