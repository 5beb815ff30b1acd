#include "support/jpeg_markers.h"

#include <stdexcept>

namespace zorv::test {

std::vector<JpegSegment> jpeg_segments(const std::string& bytes) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes.at(i)); };
    if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) {
        throw std::runtime_error("not a JPEG");
    }
    std::vector<JpegSegment> segments;
    std::size_t i = 2;
    for (;;) {
        if (byte(i) != 0xFF) throw std::runtime_error("expected a marker");
        while (byte(i) == 0xFF)
            ++i;  // fill bytes
        const std::uint8_t marker = byte(i++);
        const std::size_t length = (byte(i) << 8) | byte(i + 1);
        segments.push_back({marker, bytes.substr(i + 2, length - 2)});
        i += length;
        if (marker == 0xDA) return segments;
    }
}

std::vector<int> marker_codes(const std::vector<JpegSegment>& segments) {
    std::vector<int> codes;
    for (const JpegSegment& segment : segments)
        codes.push_back(segment.marker);
    return codes;
}

std::vector<std::array<int, 64>> quantisation_tables(const std::vector<JpegSegment>& segments) {
    std::vector<std::array<int, 64>> tables(4);
    for (const JpegSegment& s : segments) {
        if (s.marker != 0xDB) continue;
        std::size_t i = 0;
        while (i < s.payload.size()) {
            const int info = static_cast<unsigned char>(s.payload[i++]);
            const bool sixteen = (info >> 4) != 0;
            std::array<int, 64>& table = tables.at(info & 0x0F);
            for (int k = 0; k < 64; ++k) {
                if (sixteen) {
                    table[k] = (static_cast<unsigned char>(s.payload[i]) << 8) |
                               static_cast<unsigned char>(s.payload[i + 1]);
                    i += 2;
                } else {
                    table[k] = static_cast<unsigned char>(s.payload[i++]);
                }
            }
        }
    }
    return tables;
}

std::array<int, 64> ijg_table(int quality, bool chroma) {
    // ITU-T T.81 Annex K, tables K.1 and K.2, in natural (row-major) order.
    static const int luminance[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                      58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                      22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                      77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                      103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
    static const int chrominance[64] = {
        17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
        99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    // Zigzag position k holds natural index zigzag[k].
    static const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    const int factor = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    const int* base = chroma ? chrominance : luminance;
    std::array<int, 64> table{};
    for (int k = 0; k < 64; ++k) {
        int v = (base[zigzag[k]] * factor + 50) / 100;
        table[k] = v < 1 ? 1 : (v > 255 ? 255 : v);
    }
    return table;
}

}  // namespace zorv::test
