#include "image/frame_order.h"

#include <algorithm>

namespace zorv::image {
namespace {

constexpr std::uint8_t kDqt = 0xDB;

bool is_frame_header(std::uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xC2;
}

// The whole segment's size (marker and length field included) at `at`, or 0 when it does not
// fit in `size`.
std::size_t segment_size(const std::uint8_t* bytes, std::size_t size, std::size_t at) {
    if (size - at < 4) return 0;
    const std::size_t total = 2 + ((std::size_t{bytes[at + 2]} << 8) | bytes[at + 3]);
    return total <= size - at ? total : 0;
}

}  // namespace

bool move_frame_header_before_tables(std::uint8_t* bytes, std::size_t size) {
    std::size_t at = 0;
    while (at + 1 < size && bytes[at] == 0xFF && bytes[at + 1] == kDqt) {
        const std::size_t length = segment_size(bytes, size, at);
        if (length == 0) return false;
        at += length;
    }
    if (at == 0 || at + 1 >= size || bytes[at] != 0xFF || !is_frame_header(bytes[at + 1])) {
        return false;
    }
    const std::size_t frame = segment_size(bytes, size, at);
    if (frame == 0) return false;
    std::rotate(bytes, bytes + at, bytes + at + frame);
    return true;
}

}  // namespace zorv::image
