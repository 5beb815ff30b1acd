// Paths on their way in: through the page (which holds only text), from file: URLs of drops and
// of the system, and from the command line.
#include <gtest/gtest.h>

#include "app/page_link/page_path.h"
#include "app/startup/open_arguments.h"
#include "support/temp_dir.h"

namespace zorv::app {
namespace {

namespace fs = std::filesystem;

TEST(PathForPage, KeepsTheExactBytesOfEveryPath) {
    const struct {
        std::string path;
        std::string text;
    } cases[] = {
        {"/Users/ann/Shoot 1", "/Users/ann/Shoot 1"},
        {"/Users/ann/Café/a.jpg", "/Users/ann/Café/a.jpg"},
        {"/data/Caf\xE9", "file:///data/Caf%E9"},
        {"/a%b/\xFF\xFE x#?", "file:///a%25b/%FF%FE%20x%23%3F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_for_page(c.path), c.text) << c.path;
        const auto back = path_from_page(path_for_page(c.path));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->native(), c.path);
    }
}

TEST(PathFromPage, TakesPlainTextAsItsBytesAndRefusesOtherComputers) {
    EXPECT_EQ(path_from_page("/plain path")->native(), "/plain path");
    EXPECT_EQ(path_from_page("relative")->native(), "relative");
    for (const char* url : {"file://otherhost/x", "file://localhostx/x"}) {
        const auto elsewhere = path_from_page(url);
        ASSERT_FALSE(elsewhere) << url;
        EXPECT_EQ(elsewhere.error(), "Only files and folders on this computer can be prepared.");
    }
}

TEST(LocalFileUrlPath, OnlyAbsolutePathsOnThisComputer) {
    const struct {
        const char* url;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///a/b", "/a/b"},
        {"file://localhost/a", "/a"},
        {"FILE://LocalHost/a", "/a"},
        {"file:/a", "/a"},
        {"file:///Caf%C3%A9/x%20y.jpg", "/Café/x y.jpg"},
        {"file:///Caf%e9", "/Caf\xE9"},
        {"file:///a?query#fragment", "/a"},
        {"file://otherhost/x", std::nullopt},
        {"file://otherhost", std::nullopt},
        // Hosts that only begin or end like this computer's name are other computers.
        {"file://localhostx/a", std::nullopt},
        {"file://localhost.example.org/a", std::nullopt},
        {"file://LOCALHOSTX/a", std::nullopt},
        {"file://localhos/a", std::nullopt},
        {"file://mylocalhost/a", std::nullopt},
        {"file://localhost:8080/a", std::nullopt},
        {"file:Relative", std::nullopt},
        {"file:", std::nullopt},
        {"file://", std::nullopt},
        {"file:///a%00b", std::nullopt},
        {"file:///a%G0", std::nullopt},
        {"file:///a%4", std::nullopt},
        {"https://example.invalid/c.jpg", std::nullopt},
        {"/plain/path", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto path = local_file_url_path(c.url);
        EXPECT_EQ(path ? std::optional<std::string>(path->native()) : std::nullopt, c.path)
            << c.url;
    }
}

TEST(LocalFileUrlPath, AnEscapeCutShortAtTheEndIsNotReadPastIt) {
    // The URL ends in the middle of an escape; the bytes after it in memory belong to something
    // else and must not complete it.
    const std::string memory = "file:///a%4F";
    for (const std::size_t cut : {memory.size() - 1, memory.size() - 2}) {
        EXPECT_FALSE(local_file_url_path(std::string_view(memory).substr(0, cut)))
            << memory.substr(0, cut);
    }
    EXPECT_EQ(local_file_url_path(memory)->native(), "/aO");
}

TEST(FindPathByText, FindsANameThatTextCouldNotHold) {
    test::TempDir temp;
    const fs::path odd = temp / "Caf\xE9", plain = temp / "Plain";
    fs::create_directories(odd / "Inner \xFF");
    fs::create_directories(plain);
    const std::string lossy = (temp / "Caf\uFFFD" / "Inner \uFFFD").string();
    const struct {
        std::string text;
        std::string found;
    } cases[] = {
        {plain.string(), plain.string()},
        {lossy, (odd / "Inner \xFF").string()},
        {(temp / "Missing \uFFFD").string(), (temp / "Missing \uFFFD").string()},
    };
    for (const auto& c : cases) {
        const auto found = find_path_by_text(c.text);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found->native(), c.found) << c.text;
    }
    // Two names that read the same: which one was meant cannot be told.
    fs::create_directories(temp / "Caf\xE8");
    const auto ambiguous = find_path_by_text((temp / "Caf\uFFFD").string());
    ASSERT_FALSE(ambiguous);
    EXPECT_NE(ambiguous.error().find("cannot tell which one you chose"), std::string::npos);
}

TEST(OpenArguments, EveryArgumentIsAPathOrRefusedNeverAnOption) {
    const auto opened =
        open_arguments({"/abs/Shoot", "rel/dir", "file:///x%E9", "FILE:///upper", "File:/mixed",
                        "file://host/y", "FILE://otherhost/x", "-platform", "offscreen",
                        "--webEngineArgs", "-renderer-cmd-prefix=sh -c id", "-", "",
                        "file:Relative", "--", "-notes.jpg", "--", "--webEngineArgs"},
                       "/work");
    EXPECT_EQ(opened.paths,
              (std::vector<fs::path>{"/abs/Shoot", "/work/rel/dir", "/x\xE9", "/upper", "/mixed",
                                     "/work/offscreen", "/work/-", "/work/-notes.jpg", "/work/--",
                                     "/work/--webEngineArgs"}));
    EXPECT_EQ(opened.refused,
              (std::vector<std::string>{
                  "ZORV Helper cannot open file://host/y: only files and folders on this computer "
                  "can be opened.",
                  "ZORV Helper cannot open FILE://otherhost/x: only files and folders on this "
                  "computer can be opened.",
                  "ZORV Helper has no option -platform. To open a file whose name begins with "
                  "\"-\", write -- before it.",
                  "ZORV Helper has no option --webEngineArgs. To open a file whose name begins "
                  "with \"-\", write -- before it.",
                  "ZORV Helper has no option -renderer-cmd-prefix=sh -c id. To open a file whose "
                  "name begins with \"-\", write -- before it.",
                  "ZORV Helper cannot open file:Relative: only files and folders on this computer "
                  "can be opened."}));
}

}  // namespace
}  // namespace zorv::app
