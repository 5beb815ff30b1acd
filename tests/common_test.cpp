#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "common/file_io.h"
#include "common/os_error.h"
#include "common/utf8.h"
#include "common/uuid.h"
#include "support/temp_dir.h"

namespace zorv {
namespace {

TEST(OsErrorText, IsDescriptionAndCode) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(std::make_error_code(std::errc::not_a_directory)),
              "Not a directory (os error 20)");
}

struct LossyCase {
    std::string input;
    std::string expected;
};

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
    const std::string r = "\xEF\xBF\xBD";
    const LossyCase cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xB7",
         "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xB7"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xFF\xFF", r + r},
        {"\xE2\x82", r},  // truncated 3-byte sequence: one replacement
        {"\xE2\x82"
         "x",
         r + "x"},
        {"\xF0\x9F\x93", r},                  // truncated 4-byte sequence
        {"\xC0\xAF", r + r},                  // overlong lead byte is never valid
        {"\xED\xA0\x80", r + r + r},          // surrogate: the second byte is out of range
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\x80", r},
        {"\xE0\x80\xAF", r + r + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy_utf8(c.input), c.expected) << "input bytes: " << c.input;
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
    }
}

TEST(Uuid, VersionFourInBothForms) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto uuid = new_uuid_v4();
        ASSERT_TRUE(uuid) << uuid.error();
        const std::string hyphenated = to_hyphenated(*uuid);
        const std::string simple = to_simple(*uuid);
        ASSERT_EQ(hyphenated.size(), 36u);
        ASSERT_EQ(simple.size(), 32u);
        EXPECT_EQ(hyphenated[14], '4');
        EXPECT_NE(std::string("89ab").find(hyphenated[19]), std::string::npos);
        for (std::size_t pos : {8u, 13u, 18u, 23u})
            EXPECT_EQ(hyphenated[pos], '-');
        for (char c : simple)
            EXPECT_NE(std::string("0123456789abcdef").find(c), std::string::npos);
        EXPECT_TRUE(seen.insert(simple).second);
    }
}

TEST(Uuid, ParsesEveryStandardForm) {
    const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    for (const std::string text : {
             "67e55044-10b1-426f-9247-bb680e5fe0c8",
             "67E55044-10B1-426F-9247-BB680E5FE0C8",
             "67e5504410b1426f9247bb680e5fe0c8",
             "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
             "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
             "urn:uuid:67E55044-10b1-426f-9247-bb680e5fe0C8",
         }) {
        auto parsed = parse_uuid(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error();
        EXPECT_EQ(to_hyphenated(*parsed), canonical) << text;
    }
}

TEST(Uuid, ExplainsWhatIsWrong) {
    struct Case {
        std::string text, message_part;
    };
    const Case cases[] = {
        {"", "found 0 characters"},
        {"67e55044-10b1-426f-9247-bb680e5fe0c", "found 35 characters"},
        {"67e55044-10b1-426f-9247-bb680e5fe0cz", "unexpected 'z' at position 36"},
        {"67e5504410b1426f9247bb680e5fe0cg", "unexpected 'g' at position 32"},
        {"67e5504-410b1-426f-9247-bb680e5fe0c8", "group 1 has 7 hexadecimal digits; expected 8"},
        {"[67e55044-10b1-426f-9247-bb680e5fe0c8]", "enclosed in braces"},
        {"urn:uid::67e55044-10b1-426f-9247-bb680e5fe0c8", "begin with \"urn:uuid:\""},
        {"67e55044-10b1-426f-9247-bb680e5fe0c8-", "found 37 characters"},
        {"67e55044x10b1-426f-9247-bb680e5fe0c8", "unexpected 'x' at position 9"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_uuid(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_NE(parsed.error().find(c.message_part), std::string::npos)
            << c.text << " -> " << parsed.error();
        EXPECT_EQ(parsed.error().rfind("Invalid UUID", 0), 0u);
    }
}

TEST(FileIo, WriteReadCopyAndCreateFolders) {
    test::TempDir dir;
    const std::string bytes("binary\0data\xFF", 12);
    ASSERT_TRUE(write_file(dir / "a.bin", bytes));
    EXPECT_EQ(read_file(dir / "a.bin").value(), bytes);

    test::write_bytes(dir / "b.bin", "an older, longer destination file");
    ASSERT_TRUE(copy_file_bytes(dir / "a.bin", dir / "b.bin"));
    EXPECT_EQ(test::read_bytes(dir / "b.bin"), bytes);

    ASSERT_TRUE(create_dir_all(dir / "x" / "y" / "z"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "x" / "y" / "z"));
    EXPECT_TRUE(create_dir_all(dir / "x" / "y"));  // existing folder is fine

    EXPECT_EQ(read_file(dir / "missing").error(), "No such file or directory (os error 2)");
    EXPECT_EQ(copy_file_bytes(dir / "missing", dir / "c.bin").error(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(create_dir_all(dir / "a.bin").error(), "File exists (os error 17)");
    EXPECT_EQ(create_dir_all(dir / "a.bin" / "sub").error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace zorv
