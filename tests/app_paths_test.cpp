// Paths on their way in: through the page (which holds only text), from file: URLs of drops and
// of the system, and from the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "app/page_link/page_path.h"
#include "app/startup/help_and_version.h"
#include "app/startup/open_arguments.h"
#include "common/os_error.h"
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

TEST(OpenArguments, HelpAndVersionAreTheOnlyOptions) {
    using R = StartRequest;
    const struct {
        std::vector<std::string> arguments;
        StartRequest request;
        std::vector<fs::path> paths;
        std::size_t refused;
    } cases[] = {
        {{}, R::Window, {}, 0},
        {{"--help"}, R::Help, {}, 0},
        {{"--version"}, R::Version, {}, 0},
        // Whatever else is given, nothing is opened or refused: the answer is all there is.
        {{"/abs/Shoot", "--help", "more"}, R::Help, {}, 0},
        {{"-platform", "--version"}, R::Version, {}, 0},
        {{"--version", "--help"}, R::Version, {}, 0},
        {{"--help", "--version"}, R::Help, {}, 0},
        // After "--" they are file names like any other.
        {{"--", "--help"}, R::Window, {"/work/--help"}, 0},
        {{"Shoot", "--", "--version", "--help"},
         R::Window,
         {"/work/Shoot", "/work/--version", "/work/--help"},
         0},
        // Only the exact words: no short forms, values, abbreviations or other cases.
        {{"-h"}, R::Window, {}, 1},
        {{"-V"}, R::Window, {}, 1},
        {{"-help"}, R::Window, {}, 1},
        {{"--hel"}, R::Window, {}, 1},
        {{"--help=all"}, R::Window, {}, 1},
        {{"--HELP"}, R::Window, {}, 1},
        {{"--version "}, R::Window, {}, 1},
    };
    for (const auto& c : cases) {
        std::string words;
        for (const auto& argument : c.arguments)
            words += "[" + argument + "]";
        const auto opened = open_arguments(c.arguments, "/work");
        EXPECT_EQ(opened.request, c.request) << words;
        EXPECT_EQ(opened.paths, c.paths) << words;
        EXPECT_EQ(opened.refused.size(), c.refused) << words;
    }
    EXPECT_EQ(open_arguments({"-h"}, "/work").refused,
              std::vector<std::string>{"ZORV Helper has no option -h. To open a file whose name "
                                       "begins with \"-\", write -- before it."});
}

// The answer as a reader of standard output gets it: through a real stream, read back.
std::string answered(StartRequest request, int& status) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::tmpfile(), &std::fclose);
    if (!stream) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    status = answer_request(request, stream.get());
    std::rewind(stream.get());
    std::string text;
    for (int c = std::fgetc(stream.get()); c != EOF; c = std::fgetc(stream.get()))
        text.push_back(static_cast<char>(c));
    return text;
}

TEST(HelpAndVersion, VersionIsOneLineEndingInTheVersionNumber) {
    int status = -1;
    const std::string text = answered(StartRequest::Version, status);
    EXPECT_EQ(status, 0);
    const std::string prefix = "ZORV Helper ";
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    ASSERT_EQ(text.find('\n'), text.size() - 1) << text;
    // Three numbers after the last space, as scripts that read versions expect.
    const std::string number = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    EXPECT_EQ(std::count(number.begin(), number.end(), '.'), 2) << number;
    EXPECT_EQ(number.find_first_not_of("0123456789."), std::string::npos) << number;
    EXPECT_EQ(number.find(".."), std::string::npos) << number;
    EXPECT_TRUE(!number.empty() && number.front() != '.' && number.back() != '.') << number;
}

TEST(HelpAndVersion, HelpShowsTheUsageAndEveryOptionTheCommandLineTakes) {
    int status = -1;
    const std::string text = answered(StartRequest::Help, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text.rfind("Usage: zorv-helper [--] [FOLDER|PHOTO]...\n", 0), 0u) << text;
    for (const char* option : {"--help", "--version"}) {
        EXPECT_NE(text.find("\n  " + std::string(option) + " "), std::string::npos) << option;
        EXPECT_NE(open_arguments({option}, "/").request, StartRequest::Window) << option;
    }
    EXPECT_EQ(text.back(), '\n');
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
}

TEST(HelpAndVersion, AnAnswerThatCannotBeWrittenFailsWithOneLine) {
    // A stream that takes no writes, as standard output closed or on a full disk does.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closed(std::fopen("/dev/null", "r"),
                                                           &std::fclose);
    ASSERT_TRUE(closed);
    const struct {
        StartRequest request;
        const char* what;
    } cases[] = {{StartRequest::Help, "help"}, {StartRequest::Version, "version"}};
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const int status = answer_request(c.request, closed.get());
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1);
        EXPECT_EQ(said, "ZORV Helper could not write its " + std::string(c.what) + ": " +
                            os_error_text(EBADF) + "\n");
    }
}

}  // namespace
}  // namespace zorv::app
