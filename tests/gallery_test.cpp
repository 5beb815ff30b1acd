#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gallery/gallery.h"
#include "support/temp_dir.h"

namespace zorv::gallery {
namespace {
namespace fs = std::filesystem;
using test::TempDir;
using test::write_bytes;

std::vector<std::string> names_of(const ScannedSelection& selection) {
    std::vector<std::string> names;
    for (const fs::path& image : selection.images)
        names.push_back(image.filename().native());
    return names;
}

// The tree of the classic drop: JPEGs in both cases, a hidden-but-kept file, an AppleDouble
// file, a PNG, a subfolder with JPEGs and a link that looks like a JPEG.
fs::path make_mixed_folder(const TempDir& dir) {
    const fs::path folder = dir / "Wedding 2024";
    write_bytes(folder / "b.jpg", "b");
    write_bytes(folder / "A.JPG", "a");
    write_bytes(folder / ".trip.jpeg", "t");
    write_bytes(folder / "._b.jpg", "resource fork");
    write_bytes(folder / "c.png", "png");
    write_bytes(folder / "sub" / "inner.jpg", "i");
    fs::create_symlink(folder / "b.jpg", folder / "link.jpg");
    fs::create_symlink(folder / "sub", folder / "linked-folder.jpg");
    return folder;
}

TEST(ScanFolder, KeepsRegularJpegFilesOneLevelDeepInByteOrder) {
    TempDir dir;
    const fs::path folder = make_mixed_folder(dir);
    auto scanned = scan_selection({folder});
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(scanned->title, "Wedding 2024");
    EXPECT_EQ(names_of(*scanned), (std::vector<std::string>{".trip.jpeg", "A.JPG", "b.jpg"}));
    for (const fs::path& image : scanned->images)
        EXPECT_EQ(image.parent_path(), folder);
}

TEST(ScanFolder, FolderWithoutJpegsGivesEmptyListAndTitle) {
    TempDir dir;
    write_bytes(dir / "Empty" / "notes.txt", "x");
    auto scanned = scan_selection({dir / "Empty"});
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(scanned->title, "Empty");
    EXPECT_TRUE(scanned->images.empty());
}

TEST(ScanFolder, LinkToFolderIsScannedAsItsTarget) {
    TempDir dir;
    write_bytes(dir / "Real Name" / "x.jpg", "x");
    fs::create_symlink(dir / "Real Name", dir / "shortcut");
    auto scanned = scan_selection({dir / "shortcut"});
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(scanned->title, "Real Name");
    ASSERT_EQ(scanned->images.size(), 1u);
    EXPECT_EQ(scanned->images[0], dir / "Real Name" / "x.jpg");
}

TEST(ScanFolder, RelativeAndDottedPathsAreResolved) {
    TempDir dir;
    write_bytes(dir / "Shoot" / "x.jpg", "x");
    auto scanned = scan_selection({dir / "Shoot" / "." / ".." / "Shoot"});
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(scanned->title, "Shoot");
    EXPECT_EQ(scanned->images, std::vector<fs::path>{dir / "Shoot" / "x.jpg"});
}

TEST(ScanFolder, FileSystemRootIsUntitled) {
    auto scanned = scan_selection({"/"});
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(scanned->title, "Untitled Gallery");
}

TEST(ScanFolder, NamesThatAreNotUtf8AreKeptAndTitledLossily) {
    TempDir dir;
    const fs::path folder = dir / "Trip \xFF";
    write_bytes(folder / "\xE9t\xE9.jpg", "latin-1 name");
    write_bytes(folder / "ok.jpg", "ok");
    auto scanned = scan_selection({folder});
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(scanned->title, "Trip \xEF\xBF\xBD");
    // 0xE9 sorts after 'o' as an unsigned byte.
    EXPECT_EQ(names_of(*scanned), (std::vector<std::string>{"ok.jpg", "\xE9t\xE9.jpg"}));
}

TEST(ScanFolder, SortsByRawBytesWithoutNaturalOrder) {
    TempDir dir;
    for (const char* name :
         {"IMG_9.jpg", "a.jpg", "IMG_10.jpg", "Z.jpg", "_x.jpg", "\xC3\xA9.jpg"}) {
        write_bytes(dir / "f" / name, name);
    }
    auto scanned = scan_selection({dir / "f"});
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(names_of(*scanned), (std::vector<std::string>{"IMG_10.jpg", "IMG_9.jpg", "Z.jpg",
                                                            "_x.jpg", "a.jpg", "\xC3\xA9.jpg"}));
}

TEST(ScanFiles, OneFileIsTitledWithItsFolder) {
    TempDir dir;
    write_bytes(dir / "Portraits" / "one.jpg", "1");
    auto scanned = scan_selection({dir / "Portraits" / "one.jpg"});
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(scanned->title, "Portraits");
    EXPECT_EQ(scanned->images, std::vector<fs::path>{dir / "Portraits" / "one.jpg"});
}

TEST(ScanFiles, FilesFromTwoFoldersAreZorvGalleryInComponentOrder) {
    TempDir dir;
    write_bytes(dir / "p" / "a.b" / "y.jpg", "y");
    write_bytes(dir / "p" / "a" / "x.jpg", "x");
    auto scanned = scan_selection({dir / "p" / "a.b" / "y.jpg", dir / "p" / "a" / "x.jpg"});
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(scanned->title, "ZORV Gallery");
    // "a" is a proper prefix of "a.b", although "/p/a/" > "/p/a." as plain strings.
    EXPECT_EQ(scanned->images,
              (std::vector<fs::path>{dir / "p" / "a" / "x.jpg", dir / "p" / "a.b" / "y.jpg"}));
}

TEST(ScanFiles, SameFileTwiceIsTakenOnce) {
    TempDir dir;
    write_bytes(dir / "s" / "x.jpg", "x");
    write_bytes(dir / "s" / "y.JPEG", "y");
    auto scanned = scan_selection(
        {dir / "s" / "y.JPEG", dir / "s" / "x.jpg", dir / "s" / ".." / "s" / "x.jpg"});
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(names_of(*scanned), (std::vector<std::string>{"x.jpg", "y.JPEG"}));
    EXPECT_EQ(scanned->title, "s");
}

TEST(ScanFiles, FileThroughLinkedFolderIsTitledWithTheRealFolder) {
    TempDir dir;
    write_bytes(dir / "real" / "x.jpg", "x");
    fs::create_symlink(dir / "real", dir / "alias");
    auto scanned = scan_selection({dir / "alias" / "x.jpg"});
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(scanned->title, "real");
    EXPECT_EQ(scanned->images, std::vector<fs::path>{dir / "real" / "x.jpg"});
}

TEST(ScanFiles, NamesEqualAfterFullLowercasingAreRefused) {
    struct Case {
        std::string first, second;
        bool duplicate;
    };
    const Case cases[] = {
        {"IMG.jpg", "img.JPG", true},
        {"\xC3\x89T\xC3\x89.jpg", "\xC3\xA9t\xC3\xA9.jpg", true},  // ÉTÉ / été
        // Full case mapping is context-sensitive: a word-final capital sigma becomes "ς".
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 1.jpg", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 1.jpg",
         true},  // ΟΔΟΣ 1 / οδος 1
        // Full mapping of U+0130 is "i" + U+0307, so it is not the plain "i".
        {"\xC4\xB0.jpg", "i.jpg", false},
        {"a.jpg", "b.jpg", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_bytes(dir / "x" / c.first, "1");
        write_bytes(dir / "y" / c.second, "2");
        auto scanned = scan_selection({dir / "x" / c.first, dir / "y" / c.second});
        if (c.duplicate) {
            ASSERT_FALSE(scanned) << c.first << " / " << c.second;
            EXPECT_EQ(scanned.error(),
                      "These images have duplicate filenames. Select images with unique "
                      "filenames.");
        } else {
            ASSERT_TRUE(scanned) << c.first << " / " << c.second << ": " << scanned.error();
            EXPECT_EQ(scanned->images.size(), 2u);
        }
    }
}

TEST(ScanSelection, RefusalsAndAccessFailures) {
    TempDir dir;
    write_bytes(dir / "f" / "x.jpg", "x");
    write_bytes(dir / "g" / "y.jpg", "y");
    write_bytes(dir / "pic.png", "png");
    write_bytes(dir / "._z.jpg", "fork");
    write_bytes(dir / "photo.jpeg.txt", "t");
    fs::create_symlink(dir / "f" / "x.jpg", dir / "link.jpg");
    const std::string not_jpegs = "Drop JPG/JPEG images, or one folder at a time.";

    struct Case {
        std::vector<fs::path> paths;
        std::string message;
    };
    const Case cases[] = {
        {{}, "Drop JPEG images or select a folder."},
        {{dir / "f", dir / "g" / "y.jpg"}, not_jpegs},
        {{dir / "f", dir / "g"}, not_jpegs},
        {{dir / "pic.png"}, not_jpegs},
        {{dir / "link.jpg"}, not_jpegs},
        {{dir / "._z.jpg"}, not_jpegs},
        {{dir / "photo.jpeg.txt"}, not_jpegs},
        {{dir / "missing.jpg"}, "Cannot access image: No such file or directory (os error 2)"},
        {{dir / "f" / "x.jpg", dir / "missing.jpg"},
         "Cannot access image: No such file or directory (os error 2)"},
        {{dir / "f" / "x.jpg" / "inside.jpg"},
         "Cannot access image: Not a directory (os error 20)"},
        {{dir / (std::string(300, 'n') + ".jpg")},
         "Cannot access image: File name too long (os error 36)"},
        // A NUL byte ends the name for the system, which would see the folder or file before
        // it; such a path names nothing that can be accessed.
        {{dir / std::string("f\0/whatever", 11)},
         "Cannot access image: Invalid argument (os error 22)"},
        {{dir / std::string("f\0", 2)}, "Cannot access image: Invalid argument (os error 22)"},
        {{dir / "f" / std::string("x.jpg\0.jpg", 10)},
         "Cannot access image: Invalid argument (os error 22)"},
        {{dir / "g" / "y.jpg", dir / std::string("f/x.jpg\0", 8)},
         "Cannot access image: Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        auto scanned = scan_selection(c.paths);
        ASSERT_FALSE(scanned) << (c.paths.empty() ? "(empty)" : c.paths.front().string());
        EXPECT_EQ(scanned.error(), c.message);
    }
}

TEST(IsJpeg, ExtensionRules) {
    struct Case {
        const char* path;
        bool jpeg;
    };
    const Case cases[] = {
        {"a.jpg", true},          {"a.JPG", true},           {"a.Jpeg", true}, {"PHOTO.JPEG", true},
        {"/x/y/.trip.jpg", true}, {"..jpg", true},           {"a.jpe", false}, {"a.jfif", false},
        {".jpg", false},          {"photo.jpeg.txt", false}, {"jpg", false},   {"a.", false},
        {"a.jp\xFFg", false},     {"a.j\xC3\xA9pg", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_jpeg(c.path), c.jpeg) << c.path;
}

TEST(PathOrder, ComponentWiseUnsignedBytes) {
    EXPECT_TRUE(path_order_less("/p/a/x.jpg", "/p/a.b/x.jpg"));
    EXPECT_FALSE(path_order_less("/p/a.b/x.jpg", "/p/a/x.jpg"));
    EXPECT_TRUE(path_order_less("/p/IMG_10.jpg", "/p/IMG_9.jpg"));
    EXPECT_TRUE(path_order_less("/p/Z.jpg", "/p/a.jpg"));
    EXPECT_TRUE(path_order_less("/p/z.jpg", "/p/\xC3\xA9.jpg"));  // bytes above 0x7F come last
    EXPECT_TRUE(path_order_less("/p", "/p/a.jpg"));               // a proper prefix first
    EXPECT_FALSE(path_order_less("/p/a.jpg", "/p/a.jpg"));
}

}  // namespace
}  // namespace zorv::gallery
