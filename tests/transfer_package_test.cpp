#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "support/gallery_fixture.h"
#include "support/temp_dir.h"
#include "transfer/package.h"

namespace zorv::transfer {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_bytes;

constexpr char kId1[] = "9a1c41e4-8a2b-4f0e-b6a5-0c7d3e2f1a01";
constexpr char kId2[] = "9a1c41e4-8a2b-4f0e-b6a5-0c7d3e2f1a02";

std::string image_entry(const std::string& id, const std::string& filename) {
    return R"({"id":")" + id + R"(","filename":")" + filename + R"("})";
}

std::string manifest_with(const std::string& images) {
    return R"({"version":1,"galleryId":"g","title":"t","imageCount":1,"images":[)" + images + "]}";
}

// A gallery whose one image "a.jpg" exists; the manifest is written by the case.
void base_gallery(const fs::path& gallery, const std::string& manifest) {
    write_bytes(gallery / "images" / "a.jpg", "jpeg bytes");
    write_bytes(gallery / "manifest.json", manifest);
}

struct RefusalCase {
    const char* what;
    std::function<void(const fs::path& gallery, const fs::path& outside)> setup;
    std::string message;
};

TEST(LoadPackage, RefusesWithTheMessageOfTheFirstFault) {
    const std::string one_image = manifest_with(image_entry(kId1, "a.jpg"));
    const std::string enoent = "No such file or directory (os error 2)";
    const auto with = [](std::string manifest) {
        return [manifest](const fs::path& gallery, const fs::path&) {
            base_gallery(gallery, manifest);
        };
    };
    const RefusalCase cases[] = {
        {"no gallery folder", [](const fs::path&, const fs::path&) {}, enoent},
        {"gallery is a file",
         [](const fs::path& gallery, const fs::path&) { write_bytes(gallery, "x"); },
         "Not a directory (os error 20)"},
        {"no manifest",
         [](const fs::path& gallery, const fs::path&) {
             write_bytes(gallery / "images" / "a.jpg", "x");
         },
         enoent},
        {"manifest links to a file in another folder",
         [&](const fs::path& gallery, const fs::path& outside) {
             write_bytes(outside / "manifest.json", one_image);
             write_bytes(gallery / "images" / "a.jpg", "x");
             fs::create_symlink(outside / "manifest.json", gallery / "manifest.json");
         },
         "Invalid manifest path."},
        {"manifest is a folder",
         [](const fs::path& gallery, const fs::path&) {
             fs::create_directories(gallery / "manifest.json");
         },
         "Is a directory (os error 21)"},
        {"manifest is an array", with("[]"), "Invalid gallery manifest."},
        {"manifest is a number", with("42"), "Invalid gallery manifest."},
        {"manifest is null", with("null"), "Invalid gallery manifest."},
        {"manifest without images", with(R"({"version":1})"), "Invalid gallery manifest."},
        {"images is an object", with(R"({"images":{}})"), "Invalid gallery manifest."},
        {"no images folder",
         [&](const fs::path& gallery, const fs::path&) {
             write_bytes(gallery / "manifest.json", one_image);
         },
         enoent},
        {"images folder links outside",
         [&](const fs::path& gallery, const fs::path& outside) {
             write_bytes(gallery / "manifest.json", one_image);
             write_bytes(outside / "images" / "a.jpg", "x");
             fs::create_symlink(outside / "images", gallery / "images");
         },
         "Invalid images folder."},
        {"image entry not an object", with(manifest_with("5")), "Invalid image filename."},
        {"filename missing", with(manifest_with(R"({"id":")" + std::string(kId1) + "\"}")),
         "Invalid image filename."},
        {"filename not a string",
         with(manifest_with(R"({"id":")" + std::string(kId1) + R"(","filename":7})")),
         "Invalid image filename."},
        {"filename ../x.jpg", with(manifest_with(image_entry(kId1, "../x.jpg"))),
         "Invalid image filename."},
        {"filename a/b.jpg", with(manifest_with(image_entry(kId1, "a/b.jpg"))),
         "Invalid image filename."},
        {"filename .hidden.jpg", with(manifest_with(image_entry(kId1, ".hidden.jpg"))),
         "Invalid image filename."},
        {"filename empty", with(manifest_with(image_entry(kId1, ""))), "Invalid image filename."},
        {"filename with a NUL byte", with(manifest_with(image_entry(kId1, "a.jpg\\u0000x"))),
         "Invalid image filename."},
        {"filename checked before id", with(manifest_with(image_entry("nope", "a/b.jpg"))),
         "Invalid image filename."},
        {"filename /", with(manifest_with(image_entry(kId1, "/"))), "Invalid prepared image path."},
        {"filename a.jpg/ is one component but names no folder",
         with(manifest_with(image_entry(kId1, "a.jpg/"))), "Not a directory (os error 20)"},
        {"id missing", with(manifest_with(R"({"filename":"a.jpg"})")), "Invalid image ID."},
        {"id not a string", with(manifest_with(R"({"id":12,"filename":"a.jpg"})")),
         "Invalid image ID."},
        {"id not a UUID", with(manifest_with(image_entry("not-a-uuid", "a.jpg"))),
         "Invalid UUID: expected 32 hexadecimal digits, optionally as 8-4-4-4-12 groups, in "
         "braces or after \"urn:uuid:\"; found 10 characters."},
        {"image file missing", with(manifest_with(image_entry(kId1, "missing.jpg"))), enoent},
        {"image links out of the folder",
         [&](const fs::path& gallery, const fs::path& outside) {
             base_gallery(gallery, manifest_with(image_entry(kId1, "b.jpg")));
             write_bytes(outside / "b.jpg", "x");
             fs::create_symlink(outside / "b.jpg", gallery / "images" / "b.jpg");
         },
         "Invalid prepared image path."},
        {"image is a folder",
         [&](const fs::path& gallery, const fs::path&) {
             base_gallery(gallery, manifest_with(image_entry(kId1, "sub")));
             fs::create_directories(gallery / "images" / "sub");
         },
         "Invalid prepared image path."},
        {"same UUID in two spellings",
         with(manifest_with(image_entry(kId1, "a.jpg") + "," +
                            image_entry("9A1C41E48A2B4F0EB6A50C7D3E2F1A01", "a.jpg"))),
         "Duplicate image IDs."},
        {"nesting too deep to write back",
         with(R"({"images":[],"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}"),
         "nesting deeper than 128 levels at line 1, column 145"},
    };
    for (const RefusalCase& c : cases) {
        TempDir temp;
        const fs::path gallery = temp / "gallery";
        fs::create_directories(temp / "outside");
        c.setup(gallery, temp / "outside");
        const auto package = load_package(gallery);
        ASSERT_FALSE(package) << c.what;
        EXPECT_EQ(package.error(), c.message) << c.what;
    }
}

TEST(LoadPackage, InvalidJsonGivesTheReadersDescription) {
    TempDir temp;
    base_gallery(temp.path(), R"({"images": [)");
    const auto package = load_package(temp.path());
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error(),
              "parse error at line 1, column 13: syntax error while parsing value - unexpected "
              "end of input; expected '[', '{', or a literal");
}

TEST(LoadPackage, TheReadersDescriptionIsUtf8WhenTheManifestIsNot) {
    TempDir temp;
    base_gallery(temp.path(), "\"\xff\"");
    const auto package = load_package(temp.path());
    ASSERT_FALSE(package);
    EXPECT_TRUE(is_valid_utf8(package.error())) << package.error();
    EXPECT_NE(package.error().find("\xef\xbf\xbd"), std::string::npos);  // U+FFFD for the byte
}

TEST(LoadPackage, ServedManifestIsCompactByteOrderedWithDownloadPaths) {
    TempDir temp;
    const auto gallery = test::write_fixture_gallery(temp / "g", 2);
    const std::string on_disk = test::read_bytes(gallery.dir / "manifest.json");
    const auto package = load_package(gallery.dir);
    ASSERT_TRUE(package) << package.error();

    const auto parsed = nlohmann::json::parse(on_disk);
    std::string expected = R"({"galleryId":")" + parsed["galleryId"].get<std::string>() +
                           R"(","imageCount":2,"images":[)";
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& image = gallery.images[i];
        expected +=
            std::string(i ? "," : "") + R"({"decision":"undecided","downloadPath":"images/)" +
            image.id + R"(.jpg","filename":")" + image.filename + R"(","height":16,"id":")" +
            image.id + R"(","orderIndex":)" + std::to_string(i) + R"(,"originalFilename":")" +
            image.filename + R"(","width":)" + std::to_string(24 + i) + "}";
    }
    expected += R"(],"title":"Fixture gallery","version":1})";
    EXPECT_EQ(package->manifest_json, expected);

    ASSERT_EQ(package->image_files.size(), 2u);
    for (const auto& image : gallery.images) {
        EXPECT_EQ(package->image_files.at("images/" + image.id + ".jpg"),
                  gallery.dir / "images" / image.filename);
    }
    EXPECT_EQ(test::read_bytes(gallery.dir / "manifest.json"), on_disk);
}

TEST(LoadPackage, AcceptsEveryUuidSpellingAndKeepsUnknownMembers) {
    TempDir temp;
    write_bytes(temp / "images" / "a.jpg", "a");
    write_bytes(temp / "images" / "b.jpg", "b");
    write_bytes(temp / "images" / "c.jpg", "c");
    write_bytes(temp / "images" / "d.jpg", "d");
    write_bytes(
        temp / "manifest.json",
        R"({"zeta":{"b":1,"a":[true,null,1.5]},"images":[)"
        R"({"id":"9A1C41E4-8A2B-4F0E-B6A5-0C7D3E2F1A01","filename":"a.jpg","downloadPath":"old","Z":0},)"
        R"({"id":"{9a1c41e4-8a2b-4f0e-b6a5-0c7d3e2f1a02}","filename":"b.jpg"},)"
        R"({"id":"urn:uuid:9a1c41e4-8a2b-4f0e-b6a5-0c7d3e2f1a03","filename":"c.jpg"},)"
        R"({"id":"9a1c41e48a2b4f0eb6a50c7d3e2f1a04","filename":"d.jpg"}],"Title":"\u00e9"})");
    const auto package = load_package(temp.path());
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(
        package->manifest_json,
        R"({"Title":"é","images":[)"
        R"({"Z":0,"downloadPath":"images/9a1c41e4-8a2b-4f0e-b6a5-0c7d3e2f1a01.jpg","filename":"a.jpg","id":"9A1C41E4-8A2B-4F0E-B6A5-0C7D3E2F1A01"},)"
        R"({"downloadPath":"images/9a1c41e4-8a2b-4f0e-b6a5-0c7d3e2f1a02.jpg","filename":"b.jpg","id":"{9a1c41e4-8a2b-4f0e-b6a5-0c7d3e2f1a02}"},)"
        R"({"downloadPath":"images/9a1c41e4-8a2b-4f0e-b6a5-0c7d3e2f1a03.jpg","filename":"c.jpg","id":"urn:uuid:9a1c41e4-8a2b-4f0e-b6a5-0c7d3e2f1a03"},)"
        R"({"downloadPath":"images/9a1c41e4-8a2b-4f0e-b6a5-0c7d3e2f1a04.jpg","filename":"d.jpg","id":"9a1c41e48a2b4f0eb6a50c7d3e2f1a04"}],)"
        R"("zeta":{"a":[true,null,1.5],"b":1}})");
    EXPECT_EQ(package->image_files.at("images/9a1c41e4-8a2b-4f0e-b6a5-0c7d3e2f1a04.jpg"),
              temp / "images" / "d.jpg");
}

TEST(LoadPackage, EmptyImageListGivesAnEmptyMap) {
    TempDir temp;
    fs::create_directories(temp / "images");
    write_bytes(temp / "manifest.json", R"({"images":[],"imageCount":0})");
    const auto package = load_package(temp.path());
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(package->manifest_json, R"({"imageCount":0,"images":[]})");
    EXPECT_TRUE(package->image_files.empty());
}

TEST(LoadPackage, LinksInsideTheGalleryAreFollowed) {
    TempDir temp;
    write_bytes(temp / "images" / "a.jpg", "a");
    write_bytes(temp / "real.json", manifest_with(image_entry(kId2, "link.jpg")));
    fs::create_symlink("real.json", temp / "manifest.json");
    fs::create_symlink("a.jpg", temp / "images" / "link.jpg");
    const auto package = load_package(temp / "." / "images" / "..");
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(package->image_files.at("images/" + std::string(kId2) + ".jpg"),
              temp / "images" / "a.jpg");
}

}  // namespace
}  // namespace zorv::transfer
