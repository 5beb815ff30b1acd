// JPEG decoding and encoding on libjpeg-turbo: planes, scales, metadata, limits, failures, and
// what the encoder writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/file_stream.h"
#include "image/jpeg_decode.h"
#include "image/jpeg_encode.h"
#include "support/jpeg_fixture.h"
#include "support/jpeg_markers.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace zorv::image {
namespace {
using test::JpegFixture;
using test::TempDir;

std::vector<std::uint8_t> interleaved(const Picture& picture) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        for (std::uint32_t x = 0; x < picture.width(); ++x) {
            for (const Plane& p : picture.planes)
                out.push_back(p.row(y)[x]);
        }
    }
    return out;
}

tl::expected<DecodedJpeg, JpegFailure> decode_file(const std::filesystem::path& path,
                                                   JpegDecodeOptions options = {}) {
    auto file = InputFile::open(path, 8192);
    EXPECT_TRUE(file) << file.error();
    return decode_jpeg(*file, options);
}

// Sets the frame size in the SOF segment.
TEST(ReadJpegSize, HeaderOnly) {
    TempDir dir;
    JpegFixture f;
    f.width = 640;
    f.height = 480;
    f.orientation = 6;
    test::write_jpeg(dir / "a.jpg", f);
    auto file = InputFile::open(dir / "a.jpg", 8192);
    ASSERT_TRUE(file);
    const auto size = read_jpeg_size(*file);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, (Size{640, 480}));  // stored size: orientation does not turn it
}

TEST(ReadJpegSize, FailuresAreLibjpegMessages) {
    TempDir dir;
    test::write_bytes(dir / "png.jpg", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
    test::write_bytes(dir / "empty.jpg", "");
    test::write_bytes(dir / "cut.jpg", test::make_jpeg({}).substr(0, 40));
    auto size_of = [&](const char* name) {
        auto file = InputFile::open(dir / name, 8192);
        EXPECT_TRUE(file);
        return read_jpeg_size(*file);
    };
    EXPECT_EQ(size_of("png.jpg").error(), "Not a JPEG file: starts with 0x89 0x50");
    EXPECT_EQ(size_of("empty.jpg").error(), "Empty input file");
    EXPECT_EQ(size_of("cut.jpg").error(), "Premature end of JPEG file");
    EXPECT_EQ(InputFile::open(dir / "missing.jpg", 8192).error(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(InputFile::open(dir / "a.jpg" / "b", 8192).error(),
              "No such file or directory (os error 2)");
}

TEST(DecodeJpeg, RgbMatchesAnIndependentDecode) {
    TempDir dir;
    JpegFixture f;
    f.width = 123;
    f.height = 77;
    f.chroma_subsampled = true;
    test::write_jpeg(dir / "a.jpg", f);
    JpegDecodeOptions options;
    options.rgb = true;
    const auto decoded = decode_file(dir / "a.jpg", options);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->picture.model, ColorModel::Rgb);
    EXPECT_EQ(decoded->stored, (Size{123, 77}));
    ASSERT_EQ(decoded->picture.planes.size(), 3u);
    EXPECT_EQ(interleaved(decoded->picture), test::decode_jpeg_file(dir / "a.jpg").rgb);
}

TEST(DecodeJpeg, RawPlanesAtAReducedScaleKeepTheirGeometry) {
    TempDir dir;
    JpegFixture f;
    f.width = 203;
    f.height = 101;
    f.chroma_subsampled = true;
    test::write_jpeg(dir / "a.jpg", f);
    JpegDecodeOptions options;
    options.scale_eighths = 2;
    const auto decoded = decode_file(dir / "a.jpg", options);
    ASSERT_TRUE(decoded) << decoded.error().message;
    const Picture& p = decoded->picture;
    EXPECT_EQ(p.model, ColorModel::YCbCr);
    ASSERT_EQ(p.planes.size(), 3u);
    EXPECT_EQ(p.planes[0].width, 51u);  // ceil(203 / 4)
    EXPECT_EQ(p.planes[0].height, 26u);
    EXPECT_DOUBLE_EQ(p.planes[0].extent_width, 50.75);
    EXPECT_DOUBLE_EQ(p.planes[0].extent_height, 25.25);
    for (int c = 1; c < 3; ++c) {
        // libjpeg scales chroma up in the DCT, so it comes out at the luma's size here.
        EXPECT_DOUBLE_EQ(p.planes[c].extent_width, 50.75);
        EXPECT_DOUBLE_EQ(p.planes[c].extent_height, 25.25);
    }
}

TEST(DecodeJpeg, GreyGivesOnePlaneOrThreeEqualOnes) {
    TempDir dir;
    JpegFixture f;
    f.color = test::FixtureColor::Grey;
    test::write_jpeg(dir / "g.jpg", f);
    const auto raw = decode_file(dir / "g.jpg");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->picture.model, ColorModel::Grey);
    EXPECT_EQ(raw->picture.planes.size(), 1u);
    JpegDecodeOptions options;
    options.rgb = true;
    const auto rgb = decode_file(dir / "g.jpg", options);
    ASSERT_TRUE(rgb);
    ASSERT_EQ(rgb->picture.planes.size(), 3u);
    for (std::uint32_t y = 0; y < f.height; ++y) {
        for (std::uint32_t x = 0; x < f.width; ++x) {
            ASSERT_EQ(rgb->picture.planes[0].row(y)[x], raw->picture.planes[0].row(y)[x]);
            ASSERT_EQ(rgb->picture.planes[1].row(y)[x], raw->picture.planes[0].row(y)[x]);
            ASSERT_EQ(rgb->picture.planes[2].row(y)[x], raw->picture.planes[0].row(y)[x]);
        }
    }
}

TEST(DecodeJpeg, AdobeCmykBecomesRgb) {
    TempDir dir;
    JpegFixture f;
    f.color = test::FixtureColor::Cmyk;  // inverted C = R, M = G, Y = B, no black
    f.quality = 100;
    test::write_jpeg(dir / "c.jpg", f);
    for (const bool rgb : {false, true}) {
        JpegDecodeOptions options;
        options.rgb = rgb;
        const auto decoded = decode_file(dir / "c.jpg", options);
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(decoded->picture.model, ColorModel::Rgb);
        std::vector<std::uint8_t> expected;
        for (std::uint32_t y = 0; y < f.height; ++y) {
            for (std::uint32_t x = 0; x < f.width; ++x) {
                const test::Rgb c = {
                    static_cast<std::uint8_t>(x * 255 / (f.width - 1)),
                    static_cast<std::uint8_t>(y * 255 / (f.height - 1)),
                    static_cast<std::uint8_t>((x < f.width / 3 && y < f.height / 4) ? 255 : 40)};
                expected.insert(expected.end(), c.begin(), c.end());
            }
        }
        EXPECT_GE(test::psnr(interleaved(decoded->picture), expected), 35.0);
    }
}

TEST(DecodeJpeg, IccProfileAndOrientation) {
    TempDir dir;
    JpegFixture f;
    f.icc_profile = test::fake_icc_profile(150000);  // spans three APP2 segments
    f.orientation = 8;
    f.big_endian_exif = true;
    test::write_jpeg(dir / "a.jpg", f);
    const auto decoded = decode_file(dir / "a.jpg");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->icc_profile, f.icc_profile);
    EXPECT_EQ(decoded->orientation, 8);

    test::write_jpeg(dir / "plain.jpg", {});
    const auto plain = decode_file(dir / "plain.jpg");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->icc_profile.empty());
    EXPECT_EQ(plain->orientation, 1);
}

TEST(DecodeJpeg, HugeHeaderIsRefusedBeforeAnyLargeAllocation) {
    TempDir dir;
    test::write_bytes(dir / "huge.jpg", test::with_frame_size(test::make_jpeg({}), 60000, 60000));
    JpegDecodeOptions options;
    options.rgb = true;
    const auto decoded = decode_file(dir / "huge.jpg", options);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().stage, JpegFailure::Stage::Pixels);
    EXPECT_EQ(decoded.error().message, "The image is too large to decode: 60000 x 60000 pixels");
}

TEST(DecodeJpeg, HugeHeaderAtReducedScaleFailsCleanly) {
    TempDir dir;
    JpegFixture progressive;
    progressive.progressive = true;
    test::write_bytes(dir / "baseline.jpg",
                      test::with_frame_size(test::make_jpeg({}), 60000, 60000));
    test::write_bytes(dir / "progressive.jpg",
                      test::with_frame_size(test::make_jpeg(progressive), 60000, 60000));
    for (const char* name : {"baseline.jpg", "progressive.jpg"}) {
        JpegDecodeOptions options;
        options.min_long_edge = 1000;  // 1/8: 7500 x 7500 is within the limit
        const auto decoded = decode_file(dir / name, options);
        ASSERT_FALSE(decoded) << name;
        EXPECT_EQ(decoded.error().stage, JpegFailure::Stage::Pixels) << name;
        EXPECT_FALSE(decoded.error().message.empty()) << name;
    }
}

TEST(DecodeJpeg, TruncatedOrCorruptDataFailsInsteadOfTurningGrey) {
    TempDir dir;
    JpegFixture f;
    f.width = 256;
    f.height = 256;
    const std::string jpeg = test::make_jpeg(f);
    test::write_bytes(dir / "cut.jpg", jpeg.substr(0, jpeg.size() * 2 / 3));
    std::string marked = jpeg;
    marked.insert(marked.size() / 2, "\xFF\xD3", 2);  // a restart marker where none belongs
    test::write_bytes(dir / "marked.jpg", marked);
    for (const bool rgb : {false, true}) {
        JpegDecodeOptions options;
        options.rgb = rgb;
        const auto cut = decode_file(dir / "cut.jpg", options);
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error().message, "Corrupt JPEG data: premature end of data segment");
        const auto bad = decode_file(dir / "marked.jpg", options);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().message.rfind("Corrupt JPEG data", 0), 0u) << bad.error().message;
    }
}

TEST(DecodeJpeg, MissingEndMarkerAloneIsHarmless) {
    TempDir dir;
    JpegFixture f;
    f.width = 256;
    f.height = 256;
    const std::string jpeg = test::make_jpeg(f);
    ASSERT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
    test::write_bytes(dir / "no-eoi.jpg", jpeg.substr(0, jpeg.size() - 2));
    JpegDecodeOptions options;
    options.rgb = true;
    const auto decoded = decode_file(dir / "no-eoi.jpg", options);
    ASSERT_TRUE(decoded) << decoded.error().message;
    test::write_bytes(dir / "whole.jpg", jpeg);
    EXPECT_EQ(interleaved(decoded->picture), test::decode_jpeg_file(dir / "whole.jpg").rgb);
}

TEST(DecodeJpeg, ProgressiveFileMissingItsLastScansFails) {
    TempDir dir;
    JpegFixture f;
    f.width = 256;
    f.height = 256;
    f.progressive = true;
    const std::string jpeg = test::make_jpeg(f);
    const std::size_t last_scan = jpeg.rfind("\xFF\xDA");
    ASSERT_NE(last_scan, std::string::npos);
    test::write_bytes(dir / "cut.jpg", jpeg.substr(0, last_scan));  // ends between two scans
    for (const bool rgb : {false, true}) {
        JpegDecodeOptions options;
        options.rgb = rgb;
        const auto decoded = decode_file(dir / "cut.jpg", options);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().message, "Premature end of JPEG file");
    }
}

Picture gradient_picture(std::uint32_t w, std::uint32_t h) {
    Picture p;
    p.model = ColorModel::Rgb;
    for (int c = 0; c < 3; ++c) {
        Plane plane = make_plane(w, h);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                plane.row(y)[x] = static_cast<std::uint8_t>(c == 0   ? x * 255 / (w - 1)
                                                            : c == 1 ? y * 255 / (h - 1)
                                                                     : 128);
            }
        }
        p.planes.push_back(std::move(plane));
    }
    return p;
}

TEST(EncodeJpeg, BaselineJfifQuality62FullChromaIccNoExif) {
    TempDir dir;
    const Picture picture = gradient_picture(300, 200);
    const std::string icc = test::fake_icc_profile(70000);  // two APP2 segments
    {
        auto out = OutputFile::create(dir / "out.jpg", 8192);
        ASSERT_TRUE(out);
        ASSERT_TRUE(encode_jpeg(picture, 62, icc, *out));
        ASSERT_TRUE(out->close());
    }
    const std::string bytes = test::read_bytes(dir / "out.jpg");
    const auto segments = test::jpeg_segments(bytes);
    const std::vector<int> markers = test::marker_codes(segments);
    // JFIF, the profile in two APP2 segments, the two quantisation tables, the baseline frame,
    // the four Huffman tables, the scan.
    EXPECT_EQ(markers,
              (std::vector<int>{0xE0, 0xE2, 0xE2, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
    EXPECT_EQ(segments[0].payload.substr(0, 5), std::string("JFIF\0", 5));
    const auto tables = test::quantisation_tables(segments);
    EXPECT_EQ(tables[0], test::ijg_table(62, false));
    EXPECT_EQ(tables[1], test::ijg_table(62, true));
    EXPECT_EQ(tables[0][0], (16 * 76 + 50) / 100);  // the factor for quality 62 is 76
    const std::string& sof = segments[5].payload;
    ASSERT_EQ(sof.size(), 6u + 3 * 3);
    EXPECT_EQ(static_cast<int>(sof[0]), 8);  // 8-bit samples
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(static_cast<int>(sof[6 + 3 * c + 1]), 0x11);
    // The standard tables: DC and AC for luminance (0) and chrominance (1).
    std::vector<int> huffman;
    for (int i = 6; i < 10; ++i)
        huffman.push_back(static_cast<unsigned char>(segments[i].payload[0]));
    EXPECT_EQ(huffman, (std::vector<int>{0x00, 0x10, 0x01, 0x11}));
    // Annex K.3: the luminance DC table has code counts 0 1 5 1 1 1 1 1 1 0 ...
    EXPECT_EQ(segments[6].payload.substr(1, 16),
              std::string("\0\1\5\1\1\1\1\1\1\0\0\0\0\0\0\0", 16));

    const auto decoded = test::decode_jpeg(bytes);
    EXPECT_EQ(decoded.icc_profile, icc);
    EXPECT_FALSE(decoded.has_exif);
    EXPECT_FALSE(decoded.progressive);
    EXPECT_GE(test::psnr(decoded.rgb, interleaved(picture)), 35.0);
    EXPECT_TRUE(test::jpeginfo_ok(dir / "out.jpg"));
    EXPECT_TRUE(test::djpeg_decodes(dir / "out.jpg"));
}

TEST(EncodeJpeg, GreyPictureIsWrittenWithNeutralChroma) {
    TempDir dir;
    Picture grey;
    grey.model = ColorModel::Grey;
    grey.planes.push_back(std::move(gradient_picture(64, 32).planes[0]));
    {
        auto out = OutputFile::create(dir / "g.jpg", 8192);
        ASSERT_TRUE(out);
        ASSERT_TRUE(encode_jpeg(grey, 90, "", *out));
        ASSERT_TRUE(out->close());
    }
    const auto decoded = test::decode_jpeg_file(dir / "g.jpg");
    EXPECT_TRUE(decoded.icc_profile.empty());
    for (std::size_t i = 0; i < decoded.rgb.size(); i += 3) {
        ASSERT_NEAR(decoded.rgb[i], decoded.rgb[i + 1], 1);
        ASSERT_NEAR(decoded.rgb[i], decoded.rgb[i + 2], 1);
    }
}

TEST(EncodeJpeg, WriteFailureIsTheOsError) {
    auto out = OutputFile::create("/dev/full", 8192);
    ASSERT_TRUE(out) << out.error();
    const auto encoded = encode_jpeg(gradient_picture(400, 300), 62, "", *out);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error(), "No space left on device (os error 28)");
}

TEST(FileStream, PeekDoesNotConsume) {
    TempDir dir;
    test::write_bytes(dir / "f", "0123456789abcdefXYZ");
    auto file = InputFile::open(dir / "f", 8);
    ASSERT_TRUE(file);
    auto head = file->peek(4);
    ASSERT_TRUE(head);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(head->data()), head->size()), "0123");
    head = file->peek(100);  // at most the buffer size
    ASSERT_TRUE(head);
    EXPECT_EQ(head->size(), 8u);
    std::string all;
    for (long n; (n = file->refill()) > 0;)
        all.append(reinterpret_cast<const char*>(file->data()), n);
    EXPECT_EQ(all, "0123456789abcdefXYZ");
}

TEST(FileStream, NulBytesInPathsAreRefused) {
    const std::filesystem::path bad(std::string("a\0b.jpg", 7));
    EXPECT_EQ(InputFile::open(bad, 16).error(), "Source path contains a null byte");
    EXPECT_EQ(OutputFile::create(bad, 16).error(), "Destination path contains a null byte");
}

}  // namespace
}  // namespace zorv::image
