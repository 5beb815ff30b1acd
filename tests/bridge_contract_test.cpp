// The thumbnail bridge's contract, on the bridge this platform builds into the program: Apple
// ImageIO with the real frameworks on macOS, libjpeg-turbo elsewhere. Only what the contract
// promises whatever the framework: upright previews at the long edge, the failure codes and the
// untouched out values, quality that counts, and independent calls on several threads at once.
// (bridge_apple_test checks the ImageIO source call by call against fake frameworks.)
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bridge/zorv_imageio_thumbnail.h"
#include "support/jpeg_fixture.h"
#include "support/oriented_fixture.h"
#include "support/temp_dir.h"

namespace zorv {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

constexpr std::int32_t kUntouched = -4242;

struct Outcome {
    std::int32_t code;
    std::int32_t width = kUntouched, height = kUntouched;
};

Outcome thumbnail(const fs::path& source, const fs::path& destination, double quality = 0.62) {
    Outcome r{};
    r.width = r.height = kUntouched;
    r.code = zorv_imageio_thumbnail(source.c_str(), destination.c_str(), 1000, &r.width,
                                    &r.height, quality);
    return r;
}

// Sizes whose preview is exact at a 1000-pixel long edge, so no framework's rounding matters.
TEST(BridgeContract, PreviewsAreUprightAtTheLongEdge) {
    struct Case {
        std::uint32_t upright_width, upright_height;
        int orientation;
    };
    std::vector<Case> cases = {{3000, 4000, 6}, {4000, 3000, 1}, {2000, 1500, 3}};
    for (int orientation = 1; orientation <= 8; ++orientation)
        cases.push_back({1200, 1600, orientation});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.upright_width) + " x " + std::to_string(c.upright_height) +
                     ", orientation " + std::to_string(c.orientation));
        TempDir dir;
        test::write_jpeg(dir / "in.jpg",
                         test::oriented_fixture(c.upright_width, c.upright_height, c.orientation,
                                                false));
        const Outcome r = thumbnail(dir / "in.jpg", dir / "out.jpg");
        ASSERT_EQ(r.code, 0);
        const bool portrait = c.upright_height > c.upright_width;
        const std::uint32_t long_edge = portrait ? c.upright_height : c.upright_width;
        const std::uint32_t short_edge = portrait ? c.upright_width : c.upright_height;
        const auto expected_short = static_cast<std::int32_t>(short_edge * 1000 / long_edge);
        EXPECT_EQ(r.width, portrait ? expected_short : 1000);
        EXPECT_EQ(r.height, portrait ? 1000 : expected_short);
        const auto preview = test::decode_jpeg_file(dir / "out.jpg");
        EXPECT_EQ(static_cast<std::int32_t>(preview.width), r.width);
        EXPECT_EQ(static_cast<std::int32_t>(preview.height), r.height);
        EXPECT_EQ(test::upright_mismatch(preview), "");
    }
}

TEST(BridgeContract, FailuresLeaveTheOutValuesAloneAndWriteNothing) {
    TempDir dir;
    test::write_jpeg(dir / "good.jpg", test::oriented_fixture(1600, 1200, 1, false));
    test::write_bytes(dir / "notes.jpg", "not a picture at all, only words\n");
    fs::create_directory(dir / "folder.jpg");

    std::int32_t w = kUntouched, h = kUntouched;
    const std::string good = (dir / "good.jpg").string(), out = (dir / "out.jpg").string();
    EXPECT_EQ(zorv_imageio_thumbnail(nullptr, out.c_str(), 1000, &w, &h, 0.62), 1);
    EXPECT_EQ(zorv_imageio_thumbnail(good.c_str(), nullptr, 1000, &w, &h, 0.62), 1);
    EXPECT_EQ(zorv_imageio_thumbnail(good.c_str(), out.c_str(), 1000, nullptr, &h, 0.62), 1);
    EXPECT_EQ(zorv_imageio_thumbnail(good.c_str(), out.c_str(), 1000, &w, nullptr, 0.62), 1);
    EXPECT_EQ(zorv_imageio_thumbnail(good.c_str(), out.c_str(), 0, &w, &h, 0.62), 1);
    EXPECT_EQ(zorv_imageio_thumbnail(good.c_str(), out.c_str(), -1, &w, &h, 0.62), 1);
    EXPECT_EQ(w, kUntouched);
    EXPECT_EQ(h, kUntouched);
    EXPECT_FALSE(fs::exists(dir / "out.jpg"));

    // No image source (3) or no thumbnail from it (4): which one is the framework's call.
    for (const char* source : {"missing.jpg", "notes.jpg", "folder.jpg"}) {
        SCOPED_TRACE(source);
        const Outcome r = thumbnail(dir / source, dir / "never.jpg");
        EXPECT_TRUE(r.code == 3 || r.code == 4) << r.code;
        EXPECT_EQ(r.width, kUntouched);
        EXPECT_EQ(r.height, kUntouched);
        EXPECT_FALSE(fs::exists(dir / "never.jpg"));
    }

    // A destination in a folder that does not exist: refused when the destination is created
    // (6, out values untouched) or when it is written (7, out values already given).
    const Outcome r = thumbnail(dir / "good.jpg", dir / "no" / "such" / "folder" / "out.jpg");
    if (r.code == 6) {
        EXPECT_EQ(r.width, kUntouched);
        EXPECT_EQ(r.height, kUntouched);
    } else {
        EXPECT_EQ(r.code, 7);
        EXPECT_EQ(r.width, 1000);
        EXPECT_EQ(r.height, 750);
    }
    EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST(BridgeContract, HigherQualityGivesALargerFile) {
    TempDir dir;
    test::write_jpeg(dir / "in.jpg", test::oriented_fixture(1600, 1200, 1, false));
    std::vector<std::uintmax_t> sizes;
    for (const double quality : {0.2, 0.62, 0.95}) {
        const fs::path out = dir / ("q" + std::to_string(quality) + ".jpg");
        ASSERT_EQ(thumbnail(dir / "in.jpg", out, quality).code, 0) << quality;
        sizes.push_back(fs::file_size(out));
    }
    EXPECT_LT(sizes[0], sizes[1]);
    EXPECT_LT(sizes[1], sizes[2]);
}

// The preparation converts several images at once; each call has its own files and objects.
TEST(BridgeContract, IndependentCallsOnSeveralThreadsAtOnce) {
    TempDir dir;
    constexpr int kThreads = 4, kEach = 3;
    constexpr std::int32_t kUprightWidths[kThreads] = {1250, 1600, 2000, 2500};  // x 1000
    for (int t = 0; t < kThreads; ++t)
        test::write_jpeg(dir / ("in" + std::to_string(t) + ".jpg"),
                         test::oriented_fixture(kUprightWidths[t], 1000, t % 2 ? 6 : 1, false));
    std::vector<std::vector<Outcome>> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                outcomes[t].push_back(
                    thumbnail(dir / ("in" + std::to_string(t) + ".jpg"),
                              dir / ("out" + std::to_string(t) + "_" + std::to_string(i) + ".jpg")));
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            SCOPED_TRACE("thread " + std::to_string(t) + ", call " + std::to_string(i));
            const Outcome& r = outcomes[t][i];
            ASSERT_EQ(r.code, 0);
            EXPECT_EQ(r.width, 1000);
            EXPECT_EQ(r.height, 1000 * 1000 / kUprightWidths[t]);
            const auto preview = test::decode_jpeg_file(
                dir / ("out" + std::to_string(t) + "_" + std::to_string(i) + ".jpg"));
            EXPECT_EQ(test::upright_mismatch(preview), "");
        }
    }
}

}  // namespace
}  // namespace zorv
