// The marker segments of a JPEG file, read by the tests themselves to check what an encoder
// wrote (which segments, in which order, with which tables).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zorv::test {

struct JpegSegment {
    std::uint8_t marker;  // the byte after 0xFF: 0xE0 for APP0, 0xDB for DQT, ...
    std::string payload;  // the bytes after the length field
};

// SOI is not listed; the list ends with the first SOS (whose payload is its header).
std::vector<JpegSegment> jpeg_segments(const std::string& bytes);

// Just the marker bytes of those segments, in file order.
std::vector<int> marker_codes(const std::vector<JpegSegment>& segments);

// The quantisation tables of the DQT segments, in zigzag order, by table number.
std::vector<std::array<int, 64>> quantisation_tables(const std::vector<JpegSegment>& segments);

// The IJG table for `quality` (Annex K example table scaled), in zigzag order: luminance when
// `chroma` is false.
std::array<int, 64> ijg_table(int quality, bool chroma);

}  // namespace zorv::test
