// The order of a preview's header segments: libjpeg writes the quantisation tables before the
// frame header; the preview layout has the frame header first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorv::image {

// `bytes` starts at a run of DQT segments followed by a SOF segment (more may follow). Moves
// the SOF segment in front of the DQT segments, in place. False, and nothing moved, when the
// bytes do not start that way or the SOF segment does not end within them.
bool move_frame_header_before_tables(std::uint8_t* bytes, std::size_t size);

}  // namespace zorv::image
