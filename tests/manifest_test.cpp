#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "prep/manifest.h"

namespace zorv::manifest {
namespace {

ManifestImage image(std::size_t index, std::string name, std::uint32_t w, std::uint32_t h) {
    return {"9a1c41e4-8a2b-4f0e-b6a5-0c7d3e2f1a0" + std::to_string(index),
            name,
            name,
            index,
            w,
            h,
            Decision::Undecided};
}

TEST(ManifestRender, OneImageGalleryByteForByte) {
    const Manifest manifest{1,
                            "0f5e2f7c-3b7d-4c1a-9e8f-2a6b5c4d3e21",
                            "Wedding 2024",
                            1,
                            {image(0, "IMG_0001.JPG", 1000, 667)}};
    const std::string expected =
        "{\n"
        "  \"version\": 1,\n"
        "  \"galleryId\": \"0f5e2f7c-3b7d-4c1a-9e8f-2a6b5c4d3e21\",\n"
        "  \"title\": \"Wedding 2024\",\n"
        "  \"imageCount\": 1,\n"
        "  \"images\": [\n"
        "    {\n"
        "      \"id\": \"9a1c41e4-8a2b-4f0e-b6a5-0c7d3e2f1a00\",\n"
        "      \"originalFilename\": \"IMG_0001.JPG\",\n"
        "      \"filename\": \"IMG_0001.JPG\",\n"
        "      \"orderIndex\": 0,\n"
        "      \"width\": 1000,\n"
        "      \"height\": 667,\n"
        "      \"decision\": \"undecided\"\n"
        "    }\n"
        "  ]\n"
        "}";
    auto rendered = render(manifest);
    ASSERT_TRUE(rendered) << rendered.error();
    EXPECT_EQ(*rendered, expected);
}

TEST(ManifestRender, EscapesOnlyWhatJsonRequires) {
    struct Case {
        std::string title, written;
    };
    const Case cases[] = {
        {"say \"cheese\"", R"(say \"cheese\")"},
        {"C:\\shoots", R"(C:\\shoots)"},
        {"line\nbreak", R"(line\nbreak)"},
        {"\b\t\f\r", R"(\b\t\f\r)"},
        {std::string("\x01\x1f\x7f", 3), "\\u0001\\u001f\x7f"},
        {std::string("nul\0byte", 8), R"(nul\u0000byte)"},
        {"a/b", "a/b"},
        {"Trip \xEF\xBF\xBD", "Trip \xEF\xBF\xBD"},
        {"\xD0\xA1\xD0\xB2\xD0\xB0\xD0\xB4\xD1\x8C\xD0\xB1\xD0\xB0 \xE5\xA9\x9A\xE7\xA4\xBC "
         "\xF0\x9F\x93\xB7",
         "\xD0\xA1\xD0\xB2\xD0\xB0\xD0\xB4\xD1\x8C\xD0\xB1\xD0\xB0 \xE5\xA9\x9A\xE7\xA4\xBC "
         "\xF0\x9F\x93\xB7"},
    };
    for (const auto& c : cases) {
        const Manifest manifest{1, "g", c.title, 1, {image(0, "a.jpg", 1, 1)}};
        auto rendered = render(manifest);
        ASSERT_TRUE(rendered) << rendered.error();
        EXPECT_NE(rendered->find("  \"title\": \"" + c.written + "\",\n"), std::string::npos)
            << *rendered;
    }
}

TEST(ManifestRender, ManyImagesKeepOrderAndCount) {
    Manifest manifest{1, "g", "t", 3, {}};
    for (std::size_t i = 0; i < 3; ++i) {
        manifest.images.push_back(image(i, "IMG_" + std::to_string(i) + ".jpg", 800, 600));
    }
    auto rendered = render(manifest);
    ASSERT_TRUE(rendered) << rendered.error();
    EXPECT_EQ(rendered->front(), '{');
    EXPECT_EQ(rendered->back(), '}');
    EXPECT_EQ(rendered->find(" \n"), std::string::npos);  // no trailing white space
    EXPECT_NE(rendered->find("    },\n    {\n      \"id\""), std::string::npos);

    const auto parsed = nlohmann::ordered_json::parse(*rendered);
    EXPECT_EQ(parsed["imageCount"], 3);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(parsed["images"][i]["orderIndex"], i);
        EXPECT_EQ(parsed["images"][i]["decision"], "undecided");
    }
}

TEST(ManifestRender, InvalidUtf8IsAFailureNotACrash) {
    const Manifest manifest{1, "g", "bad \xFF title", 1, {image(0, "a.jpg", 1, 1)}};
    auto rendered = render(manifest);
    ASSERT_FALSE(rendered);
    EXPECT_NE(rendered.error().find("Cannot write the gallery manifest"), std::string::npos);
}

}  // namespace
}  // namespace zorv::manifest
