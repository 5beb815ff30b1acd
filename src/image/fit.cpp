#include "image/fit.h"

#include <algorithm>
#include <cmath>

namespace zorv::image {

Size fit_within(Size size, std::uint32_t limit) {
    if (std::max(size.width, size.height) <= limit || size.width == 0 || size.height == 0) {
        return size;
    }
    const double ratio =
        std::min(static_cast<double>(limit) / size.width, static_cast<double>(limit) / size.height);
    // std::round rounds halves away from zero.
    auto scaled = [ratio](std::uint32_t side) {
        const double value = std::round(static_cast<double>(side) * ratio);
        return value < 1.0 ? std::uint32_t{1} : static_cast<std::uint32_t>(value);
    };
    return {scaled(size.width), scaled(size.height)};
}

}  // namespace zorv::image
