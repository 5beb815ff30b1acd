#include "support/tiny_images.h"

#include <array>
#include <cstdint>

namespace zorv::test {
namespace {

void put_u32_be(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::uint32_t adler32(const std::string& bytes) {
    std::uint32_t a = 1, b = 0;
    for (const char c : bytes) {
        a = (a + static_cast<unsigned char>(c)) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// Length, type, data, CRC of type and data.
std::string png_chunk(const std::string& type, const std::string& data) {
    std::string out;
    put_u32_be(out, static_cast<std::uint32_t>(data.size()));
    out += type + data;
    put_u32_be(out, crc32(type + data));
    return out;
}

}  // namespace

std::string tiny_png() {
    std::string header;
    put_u32_be(header, 2);  // width
    put_u32_be(header, 2);  // height
    header +=
        std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, filter 0, no interlace

    // Each row: filter type 0, then R G B per pixel.
    const std::string raw(
        "\x00\xFF\x00\x00\x00\xFF\x00"
        "\x00\x00\x00\xFF\xFF\xFF\xFF",
        14);
    std::string zlib("\x78\x01", 2);  // deflate, 32 KB window, no dictionary
    zlib += '\x01';                   // last block, stored
    zlib.push_back(static_cast<char>(raw.size() & 0xFF));
    zlib.push_back(static_cast<char>(raw.size() >> 8));
    zlib.push_back(static_cast<char>(~raw.size() & 0xFF));
    zlib.push_back(static_cast<char>((~raw.size() >> 8) & 0xFF));
    zlib += raw;
    put_u32_be(zlib, adler32(raw));

    return std::string("\x89PNG\r\n\x1A\n", 8) + png_chunk("IHDR", header) +
           png_chunk("IDAT", zlib) + png_chunk("IEND", "");
}

std::string tiny_gif() {
    std::string gif = "GIF89a";
    gif += std::string("\x01\x00\x01\x00", 4);          // screen 1 x 1
    gif += std::string("\x80\x00\x00", 3);              // global table of 2 colours
    gif += std::string("\xFF\xFF\xFF\x00\x00\x00", 6);  // white, black
    gif += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);  // image 1 x 1 at 0, 0
    // LZW minimum code size 2; codes of 3 bits, low bits first: clear (4), colour 0, end (5).
    gif += std::string("\x02\x02\x44\x01\x00", 5);
    return gif + ";";
}

}  // namespace zorv::test
