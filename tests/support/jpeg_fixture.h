// Tiny JPEG files written by the tests themselves, and an independent decode for checking
// previews (libjpeg, no code of the product).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zorv::test {

using Rgb = std::array<std::uint8_t, 3>;
using PixelPattern = std::function<Rgb(std::uint32_t x, std::uint32_t y)>;

enum class FixtureColor { Rgb, Grey, Cmyk };

struct JpegFixture {
    std::uint32_t width = 64;
    std::uint32_t height = 48;
    int orientation = 0;           // EXIF orientation tag; 0 writes no EXIF block
    bool big_endian_exif = false;  // "MM" instead of "II"
    std::string icc_profile;       // written in APP2 segments when not empty
    FixtureColor color = FixtureColor::Rgb;
    int quality = 90;
    bool chroma_subsampled = false;  // 4:2:0 instead of 4:4:4
    bool progressive = false;        // libjpeg's simple progression instead of baseline
    int luma_h_sampling = 0;         // when set: Y sampled h x v, Cb and Cr 1 x 1 (4:2:2 is 2 x 1)
    int luma_v_sampling = 0;
    int chroma_h_sampling = 0;  // when set: Cb and Cr sampled h x v (applied after the above)
    int chroma_v_sampling = 0;
    PixelPattern pattern;  // default: an asymmetric gradient
};

std::string make_jpeg(const JpegFixture& fixture);
void write_jpeg(const std::filesystem::path& path, const JpegFixture& fixture = {});

// The JPEG with its frame header (SOF0 or SOF2) rewritten to claim width x height: for
// decoders' size limits.
std::string with_frame_size(std::string jpeg, std::uint16_t width, std::uint16_t height);
// A small fixture JPEG claiming width x height.
std::string jpeg_claiming_size(std::uint16_t width, std::uint16_t height);

struct DecodedJpeg {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3
    std::string icc_profile;        // empty when none
    bool has_exif = false;
    bool progressive = false;
    int jpeg_color_space = 0;  // J_COLOR_SPACE of the file
    std::array<int, 3> h_sampling{}, v_sampling{};
    Rgb at(std::uint32_t x, std::uint32_t y) const;
};

// Throws std::runtime_error with libjpeg's message when the bytes are not a clean JPEG.
DecodedJpeg decode_jpeg(const std::string& bytes);
DecodedJpeg decode_jpeg_file(const std::filesystem::path& path);

// Peak signal-to-noise ratio of two 8-bit buffers of equal size; infinity when identical.
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

// A made-up ICC payload: any bytes will do, the converters must carry them unchanged.
std::string fake_icc_profile(std::size_t size);

}  // namespace zorv::test
