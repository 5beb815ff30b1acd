#include "support/hostile_jpeg.h"

#include <stdexcept>

#include "support/jpeg_fixture.h"

namespace zorv::test {
namespace {

std::size_t segment_end(const std::string& jpeg, std::size_t at) {
    const std::size_t length =
        (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
    return at + 2 + length;
}

std::string flat_fixture(bool progressive, bool subsampled, std::uint32_t w, std::uint32_t h) {
    JpegFixture f;
    f.width = w;
    f.height = h;
    f.progressive = progressive;
    f.chroma_subsampled = subsampled;
    f.pattern = [](std::uint32_t, std::uint32_t) { return Rgb{128, 128, 128}; };
    return make_jpeg(f);
}

}  // namespace

std::string segment(std::uint8_t marker, const std::string& payload) {
    const std::size_t length = payload.size() + 2;
    if (length > 0xFFFF) throw std::runtime_error("segment payload too long");
    std::string out{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                    static_cast<char>(length & 0xFF)};
    return out + payload;
}

std::string with_segments_after_app0(const std::string& jpeg, const std::string& segments) {
    if (jpeg.compare(0, 4, "\xFF\xD8\xFF\xE0") != 0) throw std::runtime_error("no APP0 first");
    std::string out = jpeg;
    out.insert(segment_end(jpeg, 2), segments);
    return out;
}

std::string progressive_with_extra_scans(std::size_t extra, std::uint32_t width,
                                         std::uint32_t height) {
    if ((width + 7) / 8 * ((height + 7) / 8) > 16384) throw std::runtime_error("too many blocks");
    std::string jpeg = flat_fixture(true, false, width, height);
    jpeg.resize(jpeg.size() - 2);  // EOI
    // AC table 0 with one code, "0", for EOB run class 14: 16384 blocks and more, whole image.
    std::string table{'\x10'};
    table += std::string("\x01", 1) + std::string(15, '\0') + '\xE0';
    jpeg += segment(0xC4, table);
    for (std::size_t i = 0; i < extra; ++i) {
        // Component 1, spectral 1..63, AC table 0; Ah/Al 0/1 then 1/0: each is legal after the
        // one before, since the fixture's own progression ends with every bit refined.
        const char successive = i % 2 == 0 ? '\x01' : '\x10';
        jpeg += segment(0xDA, std::string("\x01\x01\x00\x01\x3F", 5) + successive);
        jpeg += std::string("\x00\x01", 2);  // "0", fourteen 0 bits, one padding 1 bit
    }
    return jpeg + "\xFF\xD9";
}

std::size_t sos_count(const std::string& jpeg) {
    std::size_t count = 0;
    for (std::size_t at = jpeg.find("\xFF\xDA"); at != std::string::npos;
         at = jpeg.find("\xFF\xDA", at + 2)) {
        ++count;
    }
    return count;
}

std::string flat_baseline_jpeg(std::uint16_t width, std::uint16_t height) {
    if (width % 16 != 0 || height % 16 != 0) throw std::runtime_error("not whole MCUs");
    const std::string small = flat_fixture(false, true, 16, 16);
    const std::size_t sos = small.find("\xFF\xDA");
    if (sos == std::string::npos) throw std::runtime_error("fixture without a scan");
    std::string jpeg = with_frame_size(small.substr(0, segment_end(small, sos)), width, height);
    // With the standard tables, a flat MCU is four luminance blocks of DC "00" + EOB "1010" and
    // two chrominance blocks of "00" + "00": 32 bits.
    const std::size_t mcus = std::size_t{width / 16u} * (height / 16u);
    jpeg.reserve(jpeg.size() + mcus * 4 + 2);
    for (std::size_t i = 0; i < mcus; ++i)
        jpeg.append("\x28\xA2\x8A\x00", 4);
    return jpeg + "\xFF\xD9";
}

}  // namespace zorv::test
