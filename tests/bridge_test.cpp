// The portable thumbnail bridge (every platform without Apple ImageIO): the same contract as
// the ImageIO version, on libjpeg-turbo.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "bridge/zorv_imageio_thumbnail.h"
#include "prep/convert.h"
#include "support/jpeg_fixture.h"
#include "support/jpeg_markers.h"
#include "support/oriented_fixture.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace zorv {
namespace {
namespace fs = std::filesystem;
using test::JpegFixture;
using test::TempDir;

constexpr std::int32_t kUntouched = -777;

struct Outcome {
    std::int32_t code;
    std::int32_t width = kUntouched, height = kUntouched;
};

Outcome thumbnail(const fs::path& source, const fs::path& destination, double quality = 0.62,
                  std::int32_t max_pixel_size = 1000) {
    Outcome r{};
    r.width = r.height = kUntouched;
    r.code = zorv_imageio_thumbnail(source.c_str(), destination.c_str(), max_pixel_size, &r.width,
                                    &r.height, quality);
    return r;
}

JpegFixture sized(std::uint32_t w, std::uint32_t h) {
    JpegFixture f;
    f.width = w;
    f.height = h;
    f.chroma_subsampled = true;
    return f;
}

TEST(PortableBridge, WritesAnUprightPreviewAndReportsItsSize) {
    TempDir dir;
    test::write_jpeg(dir / "in.jpg", sized(1700, 1276));
    const Outcome r = thumbnail(dir / "in.jpg", dir / "out.jpg");
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.width, 1000);
    EXPECT_EQ(r.height, 751);  // 1276 * 1000 / 1700 = 750.6
    const auto preview = test::decode_jpeg_file(dir / "out.jpg");
    EXPECT_EQ(preview.width, 1000u);
    EXPECT_EQ(preview.height, 751u);
    EXPECT_FALSE(preview.has_exif);
    EXPECT_TRUE(test::jpeginfo_ok(dir / "out.jpg"));
    EXPECT_TRUE(test::djpeg_decodes(dir / "out.jpg"));
}

TEST(PortableBridge, PicturesAreScaledNotCropped) {
    TempDir dir;
    const JpegFixture f = sized(2400, 1600);
    test::write_jpeg(dir / "in.jpg", f);
    ASSERT_EQ(thumbnail(dir / "in.jpg", dir / "out.jpg").code, 0);
    const auto preview = test::decode_jpeg_file(dir / "out.jpg");
    ASSERT_EQ(preview.width, 1000u);
    ASSERT_EQ(preview.height, 667u);
    // The default fixture pattern: red rises left to right, green top to bottom.
    EXPECT_NEAR(preview.at(500, 333)[0], 127, 12);
    EXPECT_NEAR(preview.at(500, 333)[1], 127, 12);
    EXPECT_LT(preview.at(5, 5)[0], 20);
    EXPECT_GT(preview.at(994, 661)[1], 235);
}

TEST(PortableBridge, EveryOrientationInBothByteOrders) {
    for (const bool big_endian : {false, true}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            TempDir dir;
            test::write_jpeg(dir / "in.jpg",
                             test::oriented_fixture(900, 1200, orientation, big_endian));
            const Outcome r = thumbnail(dir / "in.jpg", dir / "out.jpg");
            ASSERT_EQ(r.code, 0);
            EXPECT_EQ(r.width, 750) << orientation;
            EXPECT_EQ(r.height, 1000) << orientation;
            const auto preview = test::decode_jpeg_file(dir / "out.jpg");
            EXPECT_EQ(preview.width, 750u);
            EXPECT_EQ(preview.height, 1000u);
            EXPECT_EQ(test::upright_mismatch(preview), "")
                << "orientation " << orientation << (big_endian ? " MM" : " II");
        }
    }
}

TEST(PortableBridge, SidewaysCameraPictureBecomesUpright) {
    TempDir dir;
    test::write_jpeg(dir / "in.jpg", test::oriented_fixture(3000, 4000, 6, false));  // 4000 x 3000
    const Outcome r = thumbnail(dir / "in.jpg", dir / "out.jpg");
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.width, 750);
    EXPECT_EQ(r.height, 1000);
    EXPECT_EQ(test::upright_mismatch(test::decode_jpeg_file(dir / "out.jpg")), "");
}

TEST(PortableBridge, IccProfileIsKeptAndNeverInvented) {
    TempDir dir;
    JpegFixture with = sized(1500, 1000);
    with.icc_profile = test::fake_icc_profile(3144);
    test::write_jpeg(dir / "with.jpg", with);
    test::write_jpeg(dir / "without.jpg", sized(1500, 1000));
    ASSERT_EQ(thumbnail(dir / "with.jpg", dir / "a.jpg").code, 0);
    ASSERT_EQ(thumbnail(dir / "without.jpg", dir / "b.jpg").code, 0);
    EXPECT_EQ(test::decode_jpeg_file(dir / "a.jpg").icc_profile, with.icc_profile);
    EXPECT_EQ(test::decode_jpeg_file(dir / "b.jpg").icc_profile, "");
}

TEST(PortableBridge, QualityIsRoundedAndClamped) {
    TempDir dir;
    test::write_jpeg(dir / "in.jpg", sized(1200, 800));
    const std::pair<double, int> cases[] = {{0.62, 62}, {1.5, 100},  {-0.2, 1},
                                            {0.004, 1}, {0.625, 63}, {0.9, 90}};
    for (const auto& [quality, expected] : cases) {
        ASSERT_EQ(thumbnail(dir / "in.jpg", dir / "out.jpg", quality).code, 0);
        const auto tables =
            test::quantisation_tables(test::jpeg_segments(test::read_bytes(dir / "out.jpg")));
        EXPECT_EQ(tables[0], test::ijg_table(expected, false)) << quality;
        EXPECT_EQ(tables[1], test::ijg_table(expected, true)) << quality;
    }
}

TEST(PortableBridge, SmallSourceIsNotEnlarged) {
    TempDir dir;
    test::write_jpeg(dir / "in.jpg", sized(640, 480));
    const Outcome r = thumbnail(dir / "in.jpg", dir / "out.jpg");
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.width, 640);
    EXPECT_EQ(r.height, 480);
}

TEST(PortableBridge, GreyCmykAndProgressiveSources) {
    TempDir dir;
    JpegFixture grey = sized(1200, 900), cmyk = sized(1200, 900), progressive = sized(1200, 900);
    grey.color = test::FixtureColor::Grey;
    cmyk.color = test::FixtureColor::Cmyk;
    progressive.progressive = true;
    for (const auto& [name, fixture] : {std::pair{"grey", grey}, std::pair{"cmyk", cmyk},
                                        std::pair{"progressive", progressive}}) {
        test::write_jpeg(dir / (std::string(name) + ".jpg"), fixture);
        const Outcome r = thumbnail(dir / (std::string(name) + ".jpg"), dir / "out.jpg");
        ASSERT_EQ(r.code, 0) << name;
        EXPECT_EQ(r.width, 1000) << name;
        EXPECT_EQ(r.height, 750) << name;
        const auto preview = test::decode_jpeg_file(dir / "out.jpg");
        EXPECT_NEAR(preview.at(999, 0)[0], name == std::string("grey") ? 76 : 255, 20) << name;
    }
}

// Every chroma sampling comes out of the scaled decode as planes of their own size; each is
// scaled to the preview separately. The result must match the portable route's full decode.
TEST(PortableBridge, EveryChromaSamplingAgreesWithTheFullDecode) {
    const std::pair<int, int> samplings[] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {4, 1}, {4, 2}};
    for (const auto& [h, v] : samplings) {
        TempDir dir;
        JpegFixture f = sized(1999, 1251);
        f.luma_h_sampling = h;
        f.luma_v_sampling = v;
        f.quality = 95;
        // Smooth colour waves about 40 source pixels long: a chroma plane put even one
        // preview pixel off would cost more than 10 dB here.
        f.pattern = [](std::uint32_t x, std::uint32_t y) {
            return test::Rgb{static_cast<std::uint8_t>(128 + 100 * std::sin(x / 6.4)),
                             static_cast<std::uint8_t>(y * 255 / 1250),
                             static_cast<std::uint8_t>(128 + 100 * std::cos((x + 2.0 * y) / 7.0))};
        };
        test::write_jpeg(dir / "in.jpg", f);
        const Outcome r = thumbnail(dir / "in.jpg", dir / "bridge.jpg");
        ASSERT_EQ(r.code, 0) << h << "x" << v;
        ASSERT_TRUE(prep::convert_portable(dir / "in.jpg", dir / "portable.jpg"));
        const auto a = test::decode_jpeg_file(dir / "bridge.jpg");
        const auto b = test::decode_jpeg_file(dir / "portable.jpg");
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        EXPECT_GE(test::psnr(a.rgb, b.rgb), 35.0) << h << "x" << v;
    }
}

TEST(PortableBridge, BadArgumentsReturn1) {
    std::int32_t w = kUntouched, h = kUntouched;
    EXPECT_EQ(zorv_imageio_thumbnail(nullptr, "/tmp/x.jpg", 1000, &w, &h, 0.62), 1);
    EXPECT_EQ(zorv_imageio_thumbnail("/tmp/x.jpg", nullptr, 1000, &w, &h, 0.62), 1);
    EXPECT_EQ(zorv_imageio_thumbnail("/tmp/x.jpg", "/tmp/y.jpg", 1000, nullptr, &h, 0.62), 1);
    EXPECT_EQ(zorv_imageio_thumbnail("/tmp/x.jpg", "/tmp/y.jpg", 1000, &w, nullptr, 0.62), 1);
    EXPECT_EQ(zorv_imageio_thumbnail("/tmp/x.jpg", "/tmp/y.jpg", 0, &w, &h, 0.62), 1);
    EXPECT_EQ(zorv_imageio_thumbnail("/tmp/x.jpg", "/tmp/y.jpg", -1, &w, &h, 0.62), 1);
    EXPECT_EQ(w, kUntouched);
    EXPECT_EQ(h, kUntouched);
}

TEST(PortableBridge, FailureCodesLeaveTheOutValuesAlone) {
    TempDir dir;
    test::write_jpeg(dir / "good.jpg", sized(1200, 900));
    const std::string good = test::read_bytes(dir / "good.jpg");
    test::write_bytes(dir / "cut.jpg", good.substr(0, good.size() / 2));
    test::write_bytes(dir / "png.jpg", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
    fs::create_directory(dir / "folder.jpg");
    struct Case {
        fs::path source, destination;
        std::int32_t code;
    };
    const Case cases[] = {
        {"", dir / "o1.jpg", 2},
        {dir / "missing.jpg", dir / "o2.jpg", 3},
        {dir / "png.jpg", dir / "o3.jpg", 3},
        {dir / "folder.jpg", dir / "o4.jpg", 3},
        {dir / "cut.jpg", dir / "o5.jpg", 4},
        {dir / "good.jpg", "", 5},
        {dir / "good.jpg", dir / "no" / "such" / "folder.jpg", 6},
        {dir / "good.jpg", dir / "folder.jpg", 6},
        {dir / "good.jpg", "/dev/full", 7},
    };
    for (const Case& c : cases) {
        const Outcome r = thumbnail(c.source, c.destination);
        EXPECT_EQ(r.code, c.code) << c.source << " -> " << c.destination;
        EXPECT_EQ(r.width, kUntouched);
        EXPECT_EQ(r.height, kUntouched);
        if (c.code < 5 && !c.destination.empty()) {
            EXPECT_FALSE(fs::exists(c.destination));  // nothing was created
        }
    }
}

TEST(PortableBridge, HugeHeaderFailsWithCode4) {
    TempDir dir;
    test::write_bytes(dir / "huge.jpg", test::jpeg_claiming_size(60000, 60000));
    EXPECT_EQ(thumbnail(dir / "huge.jpg", dir / "out.jpg").code, 4);
}

}  // namespace
}  // namespace zorv
