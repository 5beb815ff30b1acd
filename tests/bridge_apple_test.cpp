// The Apple ImageIO version of the thumbnail bridge, compiled from its real source against the
// fake frameworks of fake_apple/: every return code, the order of the calls, the options, the
// quality clamping, the out values, and that every object created is released on every path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/zorv_imageio_thumbnail.h"
#include "fake_apple_frameworks.h"
#include "fake_control.h"

namespace zorv::fake_apple {
namespace {

constexpr std::int32_t kUntouched = -12345;

struct Outcome {
    std::int32_t code;
    std::int32_t width = kUntouched, height = kUntouched;
};

Outcome run(double quality = 0.62, std::int32_t max_pixel_size = 1000) {
    Outcome r{};
    r.width = r.height = kUntouched;
    r.code = zorv_imageio_thumbnail("/photos/IMG_0001.JPG", "/gallery/images/a.jpg", max_pixel_size,
                                    &r.width, &r.height, quality);
    return r;
}

const std::vector<std::string> kSuccessfulCalls = {
    "CFURLCreateFromFileSystemRepresentation",
    "CGImageSourceCreateWithURL",
    "CFRelease(url)",
    "CFNumberCreate",
    "CFDictionaryCreate",
    "CGImageSourceCreateThumbnailAtIndex",
    "CFRelease(dictionary)",
    "CFRelease(number)",
    "CFRelease(image source)",
    "CFURLCreateFromFileSystemRepresentation",
    "CGImageDestinationCreateWithURL",
    "CFRelease(url)",
    "CFNumberCreate",
    "CFDictionaryCreate",
    "CGImageGetWidth",
    "CGImageGetHeight",
    "CGImageDestinationAddImage",
    "CGImageDestinationFinalize",
    "CFRelease(dictionary)",
    "CFRelease(number)",
    "CFRelease(image destination)",
    "CGImageRelease(image)",
};

TEST(AppleBridge, SuccessWritesTheThumbnailAndReleasesEverything) {
    reset();
    state().thumbnail_width = 667;
    state().thumbnail_height = 1000;
    const Outcome r = run();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.width, 667);
    EXPECT_EQ(r.height, 1000);
    EXPECT_EQ(state().calls, kSuccessfulCalls);
    EXPECT_EQ(state().url_paths,
              (std::vector<std::string>{"/photos/IMG_0001.JPG", "/gallery/images/a.jpg"}));
    EXPECT_EQ(state().destination_type, "public.jpeg");
    EXPECT_EQ(state().destination_count, 1u);
    EXPECT_TRUE(state().errors.empty()) << state().errors.front();
    EXPECT_EQ(live_objects(), 0);
    EXPECT_EQ(state().created, 9);  // 2 URLs, 2 numbers, 2 dictionaries, source, image, destination
}

TEST(AppleBridge, ThumbnailOptionsInOrder) {
    reset();
    ASSERT_EQ(run(0.62, 1000).code, 0);
    const Dictionary& options = state().thumbnail_options;
    EXPECT_EQ(options.keys, (std::vector<std::string>{
                                "kCGImageSourceCreateThumbnailFromImageAlways",
                                "kCGImageSourceThumbnailMaxPixelSize",
                                "kCGImageSourceCreateThumbnailWithTransform",
                                "kCGImageSourceShouldCacheImmediately",
                                "kCGImageSourceShouldCache",
                            }));
    EXPECT_EQ(options.values,
              (std::vector<std::string>{"true", "sint32:1000", "true", "false", "false"}));
    EXPECT_TRUE(options.cftype_callbacks);
    const Dictionary& properties = state().image_properties;
    EXPECT_EQ(properties.keys,
              (std::vector<std::string>{"kCGImageDestinationLossyCompressionQuality"}));
    EXPECT_EQ(properties.values, (std::vector<std::string>{"double:0.62"}));
    EXPECT_TRUE(properties.cftype_callbacks);
}

TEST(AppleBridge, QualityIsClamped) {
    const std::pair<double, const char*> cases[] = {{1.5, "double:1"},
                                                    {-0.2, "double:0"},
                                                    {0.0, "double:0"},
                                                    {1.0, "double:1"},
                                                    {0.62, "double:0.62"}};
    for (const auto& [quality, written] : cases) {
        reset();
        ASSERT_EQ(run(quality).code, 0);
        EXPECT_EQ(state().image_properties.values, (std::vector<std::string>{written})) << quality;
    }
}

TEST(AppleBridge, BadArgumentsReturn1WithoutAnyCall) {
    std::int32_t w = kUntouched, h = kUntouched;
    reset();
    EXPECT_EQ(zorv_imageio_thumbnail(nullptr, "/d.jpg", 1000, &w, &h, 0.62), 1);
    EXPECT_EQ(zorv_imageio_thumbnail("/s.jpg", nullptr, 1000, &w, &h, 0.62), 1);
    EXPECT_EQ(zorv_imageio_thumbnail("/s.jpg", "/d.jpg", 1000, nullptr, &h, 0.62), 1);
    EXPECT_EQ(zorv_imageio_thumbnail("/s.jpg", "/d.jpg", 1000, &w, nullptr, 0.62), 1);
    EXPECT_EQ(zorv_imageio_thumbnail("/s.jpg", "/d.jpg", 0, &w, &h, 0.62), 1);
    EXPECT_EQ(zorv_imageio_thumbnail("/s.jpg", "/d.jpg", -5, &w, &h, 0.62), 1);
    EXPECT_EQ(w, kUntouched);
    EXPECT_EQ(h, kUntouched);
    EXPECT_TRUE(state().calls.empty());
}

struct FailureCase {
    const char* function;
    int occurrence;
    std::int32_t code;
    bool out_written;
    bool destination_created;
};

// Readable, stable test names in CTest.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.function << " call " << c.occurrence;
}

class AppleBridgeFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(AppleBridgeFailure, ReturnsItsCodeAndReleasesEverything) {
    const FailureCase c = GetParam();
    reset();
    state().fail_call[c.function] = c.occurrence;
    const Outcome r = run();
    EXPECT_EQ(r.code, c.code);
    if (c.out_written) {
        EXPECT_EQ(r.width, 750);
        EXPECT_EQ(r.height, 1000);
    } else {
        EXPECT_EQ(r.width, kUntouched);
        EXPECT_EQ(r.height, kUntouched);
    }
    bool destination = false;
    for (const std::string& call : state().calls) {
        destination = destination || call == "CGImageDestinationCreateWithURL";
    }
    EXPECT_EQ(destination, c.destination_created);
    EXPECT_TRUE(state().errors.empty()) << state().errors.front();
    EXPECT_EQ(live_objects(), 0) << "created " << state().created;
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, AppleBridgeFailure,
    ::testing::Values(
        FailureCase{"CFURLCreateFromFileSystemRepresentation", 1, 2, false, false},
        FailureCase{"CGImageSourceCreateWithURL", 1, 3, false, false},
        FailureCase{"CFNumberCreate", 1, 4, false, false},
        FailureCase{"CFDictionaryCreate", 1, 4, false, false},
        FailureCase{"CGImageSourceCreateThumbnailAtIndex", 1, 4, false, false},
        FailureCase{"CFURLCreateFromFileSystemRepresentation", 2, 5, false, false},
        FailureCase{"CGImageDestinationCreateWithURL", 1, 6, false, true},
        // Making the quality number or the properties can fail only for lack of memory; the
        // image is then never handed over, so the out values stay as they were.
        FailureCase{"CFNumberCreate", 2, 7, false, true},
        FailureCase{"CFDictionaryCreate", 2, 7, false, true},
        FailureCase{"CGImageDestinationFinalize", 1, 7, true, true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
        return std::string(info.param.function) + "_" + std::to_string(info.param.occurrence);
    });

TEST(AppleBridge, SizesAreTruncatedTo32Bits) {
    reset();
    state().thumbnail_width = (std::size_t{1} << 32) + 5;
    state().thumbnail_height = 7;
    const Outcome r = run();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.width, 5);
    EXPECT_EQ(r.height, 7);
}

// The checker itself: a leak, a double release and a use after release are all seen.
TEST(FakeFrameworks, SeeLeaksDoubleReleasesAndUseAfterRelease) {
    reset();
    const std::int32_t value = 3;
    CFNumberRef leaked = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
    ASSERT_NE(leaked, nullptr);
    EXPECT_EQ(live_objects(), 1);

    CFNumberRef twice = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
    const void* key = kCGImageSourceShouldCache;
    const void* held = twice;
    CFDictionaryRef dictionary =
        CFDictionaryCreate(kCFAllocatorDefault, &key, &held, 1, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks);
    CFRelease(twice);  // the dictionary still holds it
    EXPECT_TRUE(state().errors.empty());
    CFRelease(dictionary);  // now it is gone
    CFRelease(twice);
    EXPECT_EQ(state().errors.size(), 1u);
    CGImageRelease(nullptr);  // allowed
    CFRelease(nullptr);       // not allowed
    EXPECT_EQ(state().errors.size(), 2u);
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>("/x"), 2, false);
    CFRelease(url);
    CGImageSourceCreateWithURL(url, nullptr);
    EXPECT_EQ(state().errors.size(), 3u);
    EXPECT_EQ(live_objects(), 2);  // the leaked number and the source made from a dead URL
}

}  // namespace
}  // namespace zorv::fake_apple
