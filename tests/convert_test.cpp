// Preview conversion: the copy of small sources, the hand-over to the thumbnail bridge, the
// fallback and its messages, and the portable route on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/zorv_imageio_thumbnail.h"
#include "prep/convert.h"
#include "prep/convert_with.h"
#include "support/hostile_jpeg.h"
#include "support/jpeg_fixture.h"
#include "support/jpeg_markers.h"
#include "support/oriented_fixture.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace zorv::prep {
namespace {
namespace fs = std::filesystem;
using test::JpegFixture;
using test::TempDir;

JpegFixture sized(std::uint32_t w, std::uint32_t h) {
    JpegFixture f;
    f.width = w;
    f.height = h;
    return f;
}

// A stand-in bridge that records its calls and answers as told (thread-unsafe; tests only).
struct FakeBridge {
    std::int32_t code = 0;
    std::int32_t width = 0, height = 0;
    int calls = 0;
    std::string source, destination;
    std::int32_t max_pixel_size = 0, preset_width = -1, preset_height = -1;
    double quality = 0;
};
FakeBridge fake;

std::int32_t fake_thumbnail(const char* source, const char* destination,
                            std::int32_t max_pixel_size, std::int32_t* out_width,
                            std::int32_t* out_height, double quality) {
    ++fake.calls;
    fake.source = source;
    fake.destination = destination;
    fake.max_pixel_size = max_pixel_size;
    fake.preset_width = *out_width;
    fake.preset_height = *out_height;
    fake.quality = quality;
    if (fake.code == 0) {
        *out_width = fake.width;
        *out_height = fake.height;
    }
    return fake.code;
}

class ConvertWithFakeBridge : public ::testing::Test {
  protected:
    void SetUp() override { fake = FakeBridge{}; }
};

// --- the copy ---

TEST(Convert, SmallSourceIsCopiedByteForByte) {
    TempDir dir;
    test::write_jpeg(dir / "small.jpg", sized(640, 480));
    test::write_bytes(dir / "out.jpg", std::string(100000, 'x'));  // replaced, not appended to
    const auto size = convert(dir / "small.jpg", dir / "out.jpg");
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->width, 640u);
    EXPECT_EQ(size->height, 480u);
    EXPECT_EQ(test::read_bytes(dir / "out.jpg"), test::read_bytes(dir / "small.jpg"));
}

TEST(Convert, CopiedSidewaysImageKeepsItsTagAndReportsItsStoredSize) {
    TempDir dir;
    JpegFixture f = sized(800, 600);
    f.orientation = 6;
    test::write_jpeg(dir / "turned.jpg", f);
    const auto size = convert(dir / "turned.jpg", dir / "out.jpg");
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->width, 800u);  // not 600 x 800
    EXPECT_EQ(size->height, 600u);
    EXPECT_EQ(test::read_bytes(dir / "out.jpg"), test::read_bytes(dir / "turned.jpg"));
    EXPECT_TRUE(test::decode_jpeg_file(dir / "out.jpg").has_exif);
}

TEST_F(ConvertWithFakeBridge, ExactlyThousandIsCopiedAndThousandAndOneGoesToTheBridge) {
    TempDir dir;
    test::write_jpeg(dir / "1000.jpg", sized(700, 1000));
    test::write_jpeg(dir / "1001.jpg", sized(1001, 700));
    const auto copied = convert_with(dir / "1000.jpg", dir / "a.jpg", fake_thumbnail);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(fake.calls, 0);
    EXPECT_EQ(copied->width, 700u);
    EXPECT_EQ(copied->height, 1000u);
    EXPECT_EQ(test::read_bytes(dir / "a.jpg"), test::read_bytes(dir / "1000.jpg"));

    fake.width = 1000;
    fake.height = 699;
    const auto bridged = convert_with(dir / "1001.jpg", dir / "b.jpg", fake_thumbnail);
    ASSERT_TRUE(bridged) << bridged.error();
    EXPECT_EQ(fake.calls, 1);
    EXPECT_EQ(fake.source, (dir / "1001.jpg").string());
    EXPECT_EQ(fake.destination, (dir / "b.jpg").string());
    EXPECT_EQ(fake.max_pixel_size, 1000);
    EXPECT_EQ(fake.quality, 0.62);
    EXPECT_EQ(fake.preset_width, 0);
    EXPECT_EQ(fake.preset_height, 0);
    EXPECT_EQ(bridged->width, 1000u);  // what the bridge said
    EXPECT_EQ(bridged->height, 699u);
}

TEST_F(ConvertWithFakeBridge, BridgeFailureFallsBackToThePortableRoute) {
    TempDir dir;
    test::write_jpeg(dir / "in.jpg", sized(1500, 1000));
    fake.code = 3;
    const auto size = convert_with(dir / "in.jpg", dir / "out.jpg", fake_thumbnail);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(fake.calls, 1);
    EXPECT_EQ(size->width, 1000u);
    EXPECT_EQ(size->height, 667u);
    EXPECT_EQ(test::decode_jpeg_file(dir / "out.jpg").width, 1000u);
}

TEST_F(ConvertWithFakeBridge, DoubleFailureNamesTheBridgeCodeAndThePortableMessage) {
    TempDir dir;
    const std::string jpeg = test::make_jpeg(sized(1200, 900));
    test::write_bytes(dir / "cut.jpg", jpeg.substr(0, jpeg.size() / 2));
    fake.code = 4;
    const auto size = convert_with(dir / "cut.jpg", dir / "out.jpg", fake_thumbnail);
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error(),
              "Apple ImageIO processing failed (4); fallback failed: Corrupt JPEG data: premature "
              "end of data segment");
}

TEST(Convert, TruncatedLargeSourceFailsThroughBothRoutes) {
    TempDir dir;
    const std::string jpeg = test::make_jpeg(sized(1200, 900));
    test::write_bytes(dir / "cut.jpg", jpeg.substr(0, jpeg.size() / 2));
    const auto size = convert(dir / "cut.jpg", dir / "out.jpg");
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error(),
              "Apple ImageIO processing failed (4); fallback failed: Corrupt JPEG data: premature "
              "end of data segment");
}

// A 900-megapixel baseline frame decodes at 1/8 within the budget on either route, so a
// truncated copy of it is damaged, not too large. A progressive frame that size would need
// 2.7 GB of coefficients: too large, complete or not, because the size is judged first.
TEST(Convert, HugeFramesNameTheRealCause) {
    TempDir dir;
    const std::string huge = test::flat_baseline_jpeg(30000, 30000);
    test::write_bytes(dir / "huge.jpg", huge);
    test::write_bytes(dir / "huge-cut.jpg", huge.substr(0, huge.size() / 2));
    JpegFixture progressive;
    progressive.progressive = true;
    test::write_bytes(dir / "huge-progressive-cut.jpg",
                      test::with_frame_size(test::make_jpeg(progressive), 30000, 30000));

    const auto bridged = convert(dir / "huge.jpg", dir / "a.jpg");
    ASSERT_TRUE(bridged) << bridged.error();
    EXPECT_EQ(bridged->width, 1000u);
    EXPECT_EQ(bridged->height, 1000u);
    const auto portable = convert_portable(dir / "huge.jpg", dir / "b.jpg");
    ASSERT_TRUE(portable) << portable.error();
    EXPECT_EQ(portable->width, 1000u);
    EXPECT_EQ(test::decode_jpeg_file(dir / "b.jpg").at(500, 500), (test::Rgb{128, 128, 128}));

    EXPECT_EQ(convert(dir / "huge-cut.jpg", dir / "c.jpg").error(),
              "Apple ImageIO processing failed (4); fallback failed: Corrupt JPEG data: premature "
              "end of data segment");
    EXPECT_EQ(convert(dir / "huge-progressive-cut.jpg", dir / "d.jpg").error(),
              "Apple ImageIO processing failed (4); fallback failed: The image is too large to "
              "decode: 30000 x 30000 pixels");
}

TEST(Convert, FileWithThousandsOfScansIsRefused) {
    TempDir dir;
    test::write_bytes(dir / "scans.jpg", test::progressive_with_extra_scans(20000, 1200, 800));
    EXPECT_EQ(convert(dir / "scans.jpg", dir / "out.jpg").error(),
              "Apple ImageIO processing failed (4); fallback failed: The image is stored in more "
              "than 200 scans, more than any camera or editor writes; the file is damaged. Export "
              "it again.");
}

TEST_F(ConvertWithFakeBridge, PngNamedJpgFailsInTheProbe) {
    TempDir dir;
    test::write_bytes(dir / "fake.jpg", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\x10\0", 20));
    const auto size = convert_with(dir / "fake.jpg", dir / "out.jpg", fake_thumbnail);
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error(), "Not a JPEG file: starts with 0x89 0x50");
    EXPECT_EQ(fake.calls, 0);
    EXPECT_FALSE(fs::exists(dir / "out.jpg"));
}

TEST_F(ConvertWithFakeBridge, ProbeFailures) {
    TempDir dir;
    test::write_jpeg(dir / "photo.png", sized(64, 48));
    test::write_jpeg(dir / "photo.txt", sized(64, 48));
    test::write_jpeg(dir / "noextension", sized(64, 48));
    EXPECT_EQ(convert_with(dir / "missing.jpg", dir / "o.jpg", fake_thumbnail).error(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(convert_with(dir / "missing.png", dir / "o.jpg", fake_thumbnail).error(),
              "No such file or directory (os error 2)");  // the file is opened first
    EXPECT_EQ(convert_with(dir / "photo.png", dir / "o.jpg", fake_thumbnail).error(),
              "The image format PNG is not supported.");
    EXPECT_EQ(convert_with(dir / "photo.txt", dir / "o.jpg", fake_thumbnail).error(),
              "The image format could not be determined from the file name.");
    EXPECT_EQ(convert_with(dir / "noextension", dir / "o.jpg", fake_thumbnail).error(),
              "The image format could not be determined from the file name.");
    EXPECT_EQ(fake.calls, 0);
}

TEST_F(ConvertWithFakeBridge, NulBytesInPaths) {
    TempDir dir;
    test::write_jpeg(dir / "small.jpg", sized(64, 48));
    test::write_jpeg(dir / "large.jpg", sized(1200, 900));
    const fs::path nul_source = dir / std::string("large\0.jpg", 10);
    const fs::path nul_destination = dir / std::string("out\0.jpg", 8);
    EXPECT_EQ(convert_with(nul_source, dir / "o.jpg", fake_thumbnail).error(),
              "Source path contains a null byte");
    EXPECT_EQ(convert_with(dir / "large.jpg", nul_destination, fake_thumbnail).error(),
              "Destination path contains a null byte");
    EXPECT_EQ(convert_with(dir / "small.jpg", nul_destination, fake_thumbnail).error(),
              "Destination path contains a null byte");
    EXPECT_EQ(fake.calls, 0);
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_EQ(convert_portable(nul_source, dir / "o.jpg").error(),
              "Source path contains a null byte");
    EXPECT_EQ(convert_portable(dir / "large.jpg", nul_destination).error(),
              "Destination path contains a null byte");
}

TEST(Convert, CopyFailureIsTheOsError) {
    TempDir dir;
    test::write_jpeg(dir / "small.jpg", sized(64, 48));
    EXPECT_EQ(convert(dir / "small.jpg", dir / "missing" / "out.jpg").error(),
              "No such file or directory (os error 2)");
}

TEST(Convert, LargeSourceThroughThisPlatformsBridge) {
    TempDir dir;
    test::write_jpeg(dir / "in.jpg", test::oriented_fixture(3000, 4000, 6, true));
    const auto size = convert(dir / "in.jpg", dir / "out.jpg");
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->width, 750u);
    EXPECT_EQ(size->height, 1000u);
    const auto preview = test::decode_jpeg_file(dir / "out.jpg");
    EXPECT_EQ(preview.width, 750u);
    EXPECT_EQ(test::upright_mismatch(preview), "");
    EXPECT_TRUE(test::jpeginfo_ok(dir / "out.jpg"));
}

// --- the portable route ---

struct SizeCase {
    std::uint32_t w, h, out_w, out_h;
};

TEST(ConvertPortable, SizeRule) {
    const SizeCase cases[] = {{3000, 2000, 1000, 667},  {4000, 3, 1000, 1},
                              {2001, 1, 1000, 1},       {800, 600, 800, 600},
                              {1000, 1000, 1000, 1000}, {1001, 1001, 1000, 1000}};
    for (const SizeCase& c : cases) {
        TempDir dir;
        test::write_jpeg(dir / "in.jpg", sized(c.w, c.h));
        const auto size = convert_portable(dir / "in.jpg", dir / "out.jpg");
        ASSERT_TRUE(size) << size.error();
        EXPECT_EQ(size->width, c.out_w) << c.w << "x" << c.h;
        EXPECT_EQ(size->height, c.out_h) << c.w << "x" << c.h;
        const auto preview = test::decode_jpeg_file(dir / "out.jpg");
        EXPECT_EQ(preview.width, c.out_w);
        EXPECT_EQ(preview.height, c.out_h);
    }
}

TEST(ConvertPortable, SidewaysCameraPictureBecomesUpright) {
    TempDir dir;
    test::write_jpeg(dir / "in.jpg", test::oriented_fixture(3000, 4000, 6, false));  // 4000 x 3000
    const auto size = convert_portable(dir / "in.jpg", dir / "out.jpg");
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->width, 750u);
    EXPECT_EQ(size->height, 1000u);
    EXPECT_EQ(test::upright_mismatch(test::decode_jpeg_file(dir / "out.jpg")), "");
}

TEST(ConvertPortable, EveryOrientationInBothByteOrders) {
    for (const bool big_endian : {false, true}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            TempDir dir;
            test::write_jpeg(dir / "in.jpg",
                             test::oriented_fixture(1200, 900, orientation, big_endian));
            const auto size = convert_portable(dir / "in.jpg", dir / "out.jpg");
            ASSERT_TRUE(size) << size.error();
            EXPECT_EQ(size->width, 1000u) << orientation;
            EXPECT_EQ(size->height, 750u) << orientation;
            EXPECT_EQ(test::upright_mismatch(test::decode_jpeg_file(dir / "out.jpg")), "")
                << "orientation " << orientation << (big_endian ? " MM" : " II");
        }
    }
    // Small enough not to be scaled: turned all the same.
    TempDir dir;
    test::write_jpeg(dir / "in.jpg", test::oriented_fixture(600, 800, 8, true));
    const auto size = convert_portable(dir / "in.jpg", dir / "out.jpg");
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->width, 600u);
    EXPECT_EQ(size->height, 800u);
    EXPECT_EQ(test::upright_mismatch(test::decode_jpeg_file(dir / "out.jpg")), "");
}

TEST(ConvertPortable, WritesBaselineRgbJpegAtQuality62WithTheProfileAndNoExif) {
    TempDir dir;
    JpegFixture f = sized(1600, 1200);
    f.icc_profile = test::fake_icc_profile(5000);
    f.orientation = 1;  // an EXIF block that must not be carried over
    test::write_jpeg(dir / "in.jpg", f);
    ASSERT_TRUE(convert_portable(dir / "in.jpg", dir / "out.jpg"));
    const std::string bytes = test::read_bytes(dir / "out.jpg");
    const auto segments = test::jpeg_segments(bytes);
    const std::vector<int> markers = test::marker_codes(segments);
    EXPECT_EQ(markers,
              (std::vector<int>{0xE0, 0xE2, 0xC0, 0xDB, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
    const auto tables = test::quantisation_tables(segments);
    EXPECT_EQ(tables[0], test::ijg_table(62, false));
    EXPECT_EQ(tables[1], test::ijg_table(62, true));
    const auto preview = test::decode_jpeg(bytes);
    EXPECT_EQ(preview.icc_profile, f.icc_profile);
    EXPECT_FALSE(preview.has_exif);
    EXPECT_FALSE(preview.progressive);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(preview.h_sampling[c], 1);
        EXPECT_EQ(preview.v_sampling[c], 1);
    }
    EXPECT_TRUE(test::jpeginfo_ok(dir / "out.jpg"));
    EXPECT_TRUE(test::djpeg_decodes(dir / "out.jpg"));

    test::write_jpeg(dir / "plain.jpg", sized(1600, 1200));
    ASSERT_TRUE(convert_portable(dir / "plain.jpg", dir / "plain_out.jpg"));
    EXPECT_EQ(test::decode_jpeg_file(dir / "plain_out.jpg").icc_profile, "");
}

TEST(ConvertPortable, GreyAndCmykBecomeRgb) {
    TempDir dir;
    JpegFixture grey = sized(1200, 900), cmyk = sized(1200, 900);
    grey.color = test::FixtureColor::Grey;
    cmyk.color = test::FixtureColor::Cmyk;
    test::write_jpeg(dir / "grey.jpg", grey);
    test::write_jpeg(dir / "cmyk.jpg", cmyk);
    ASSERT_TRUE(convert_portable(dir / "grey.jpg", dir / "g.jpg"));
    ASSERT_TRUE(convert_portable(dir / "cmyk.jpg", dir / "c.jpg"));
    const auto g = test::decode_jpeg_file(dir / "g.jpg");
    const auto c = test::decode_jpeg_file(dir / "c.jpg");
    EXPECT_EQ(g.jpeg_color_space, 3);  // JCS_YCbCr: three components
    EXPECT_EQ(c.jpeg_color_space, 3);
    EXPECT_NEAR(g.at(999, 0)[0], g.at(999, 0)[2], 2);
    // CMYK fixture: C = R, M = G, Y = B of the default pattern, no black.
    EXPECT_NEAR(c.at(999, 0)[0], 255, 12);
    EXPECT_NEAR(c.at(0, 749)[1], 255, 12);
    EXPECT_NEAR(c.at(10, 10)[2], 255, 12);
}

TEST(ConvertPortable, FormatIsSniffedFromTheContent) {
    TempDir dir;
    test::write_jpeg(dir / "jpeg.png", sized(1200, 900));
    test::write_jpeg(dir / "jpeg.txt", sized(64, 48));
    test::write_bytes(dir / "png.jpg", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\x10\0", 20));
    test::write_bytes(dir / "gif.jpg", "GIF89a\x10\0\x10\0\0\0\0");
    test::write_bytes(dir / "text.jpg", "just some text, no picture");
    test::write_bytes(dir / "text.txt", "just some text, no picture");
    EXPECT_TRUE(convert_portable(dir / "jpeg.png", dir / "o1.jpg"));
    EXPECT_TRUE(convert_portable(dir / "jpeg.txt", dir / "o2.jpg"));
    EXPECT_EQ(convert_portable(dir / "png.jpg", dir / "o3.jpg").error(),
              "The image format PNG is not supported.");
    EXPECT_EQ(convert_portable(dir / "gif.jpg", dir / "o4.jpg").error(),
              "The image format GIF is not supported.");
    EXPECT_EQ(convert_portable(dir / "text.jpg", dir / "o5.jpg").error(),
              "Not a JPEG file: starts with 0x6a 0x75");
    EXPECT_EQ(convert_portable(dir / "text.txt", dir / "o6.jpg").error(),
              "The image format could not be determined from the file name.");
    EXPECT_FALSE(fs::exists(dir / "o3.jpg"));
}

TEST(ConvertPortable, FailureTexts) {
    TempDir dir;
    const std::string jpeg = test::make_jpeg(sized(1200, 900));
    test::write_bytes(dir / "in.jpg", jpeg);
    test::write_bytes(dir / "cut.jpg", jpeg.substr(0, jpeg.size() - 100));
    test::write_bytes(dir / "empty.jpg", "");
    EXPECT_EQ(convert_portable(dir / "missing.jpg", dir / "o.jpg").error(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(convert_portable(dir / "cut.jpg", dir / "o.jpg").error(),
              "Corrupt JPEG data: premature end of data segment");
    EXPECT_EQ(convert_portable(dir / "empty.jpg", dir / "o.jpg").error(), "Empty input file");
    EXPECT_EQ(convert_portable(dir / "in.jpg", dir / "no" / "o.jpg").error(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(convert_portable(dir / "in.jpg", "/dev/full").error(),
              "No space left on device (os error 28)");
    fs::create_directory(dir / "folder.jpg");
    EXPECT_EQ(convert_portable(dir / "folder.jpg", dir / "o.jpg").error(),
              "Is a directory (os error 21)");
}

// --- both routes on a real photograph ---

// Photographs from Debian's plasma-workspace-wallpapers (a test dependency). Both routes scale
// a 2560 x 1600 photograph to 1000 x 625: the bridge from a 4/8 DCT-scaled decode, the portable
// route from the full decode.
TEST(Convert, BridgeAndPortableRouteAgreeOnRealPhotographs) {
    for (const char* name : {"BytheWater", "ColorfulCups", "summer_1am"}) {
        const fs::path photo =
            fs::path("/usr/share/wallpapers") / name / "contents/images/2560x1600.jpg";
        ASSERT_TRUE(fs::exists(photo)) << photo << " is missing: run scripts/install-deps.sh";
        TempDir dir;
        std::int32_t w = 0, h = 0;
        ASSERT_EQ(
            zorv_imageio_thumbnail(photo.c_str(), (dir / "bridge.jpg").c_str(), 1000, &w, &h, 0.62),
            0);
        const auto portable = convert_portable(photo, dir / "portable.jpg");
        ASSERT_TRUE(portable) << portable.error();
        EXPECT_EQ(static_cast<std::uint32_t>(w), portable->width);
        EXPECT_EQ(static_cast<std::uint32_t>(h), portable->height);
        const auto a = test::decode_jpeg_file(dir / "bridge.jpg");
        const auto b = test::decode_jpeg_file(dir / "portable.jpg");
        ASSERT_EQ(a.rgb.size(), b.rgb.size());
        EXPECT_GE(test::psnr(a.rgb, b.rgb), 35.0) << name;
    }
}

}  // namespace
}  // namespace zorv::prep
