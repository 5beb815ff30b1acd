#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "app/page_link/command.h"
#include "app/startup/user_data_folder.h"
#include "support/http_client.h"
#include "support/jpeg_fixture.h"
#include "support/qr_reader.h"
#include "support/temp_dir.h"

namespace zorv::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

transfer::StartOptions loopback() {
    return {[] {
                return Result<std::array<std::uint8_t, 4>>({127, 0, 0, 1});
            },
            std::chrono::seconds(3600)};
}

TEST(AppDataFolder, FollowsThePlatformRules) {
    const struct {
        const char* name;
        UserEnvironment environment;
        std::optional<fs::path> expected;
    } cases[] = {
        {"home", {"/home/ann", std::nullopt}, "/home/ann/.local/share/com.zorvr.helper"},
        {"XDG_DATA_HOME wins", {"/home/ann", "/data"}, "/data/com.zorvr.helper"},
        {"relative XDG_DATA_HOME is ignored",
         {"/home/ann", "data"},
         "/home/ann/.local/share/com.zorvr.helper"},
        {"XDG_DATA_HOME without a home", {std::nullopt, "/data"}, "/data/com.zorvr.helper"},
        {"nothing known", {std::nullopt, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app_data_folder(c.environment), c.expected) << c.name;
}

class RunPrepareSelection : public ::testing::Test {
  protected:
    test::TempDir temp;
    transfer::TransferState state;
    std::vector<prep::PreparationProgress> messages;
    StopFlag stop;

    fs::path photo_folder(int count) {
        const fs::path folder = temp / "Wedding";
        for (int i = 0; i < count; ++i)
            test::write_jpeg(folder / ("img" + std::to_string(i) + ".jpg"));
        return folder;
    }

    CommandContext context(std::optional<fs::path> data_folder,
                           std::optional<transfer::StartOptions> options = loopback()) {
        return {state, [data_folder] { return data_folder; }, std::move(options)};
    }

    Result<transfer::TransferInfo> run(const std::vector<fs::path>& paths,
                                       const CommandContext& context) {
        return run_prepare_selection(
            paths,
            [this](const prep::PreparationProgress& progress) { messages.push_back(progress); },
            context, stop);
    }

    std::vector<fs::path> galleries() const {
        std::vector<fs::path> found;
        if (fs::exists(temp / "data" / "prepared"))
            for (const auto& entry : fs::directory_iterator(temp / "data" / "prepared"))
                found.push_back(entry.path());
        return found;
    }
};

TEST_F(RunPrepareSelection, PreparesSendsEveryReportAndServesTheGallery) {
    const auto info = run({photo_folder(3)}, context(temp / "data"));
    ASSERT_TRUE(info) << info.error();

    ASSERT_EQ(messages.size(), 4u);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].completed, i);
        EXPECT_EQ(messages[i].total, 3u);
        EXPECT_FALSE(messages[i].filename.empty());
    }
    EXPECT_EQ(info->expires_in_seconds, 3600u);
    ASSERT_EQ(galleries().size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(galleries()[0] / "manifest.json"));

    const std::string link = test::decode_qr_svg(info->qr_svg, temp.path());
    const auto url = test::split_url(test::pairing_link_url(link));
    const auto manifest = test::http_request(url.port, "GET", url.target + "manifest.json");
    EXPECT_EQ(manifest.status, 200u);
    EXPECT_EQ(json::parse(manifest.body)["imageCount"], 3);
}

TEST_F(RunPrepareSelection, OverlappingCallsEachPrepareAGalleryAndTheLastSessionStays) {
    const fs::path first = photo_folder(3);
    const fs::path second = temp / "Second";
    fs::create_directories(second);
    fs::copy(first, second, fs::copy_options::recursive);
    const auto ctx = context(temp / "data");
    Result<transfer::TransferInfo> results[2] = {fail(""), fail("")};
    std::thread calls[2];
    const fs::path folders[2] = {first, second};
    for (int i = 0; i < 2; ++i)
        calls[i] = std::thread(
            [&, i] { results[i] = run_prepare_selection({folders[i]}, {}, ctx, stop); });
    for (auto& call : calls)
        call.join();

    int serving = 0;
    for (const auto& result : results) {
        ASSERT_TRUE(result) << result.error();
        const auto url = test::split_url(
            test::pairing_link_url(test::decode_qr_svg(result->qr_svg, temp.path())));
        if (test::can_connect(url.port)) ++serving;
    }
    EXPECT_EQ(galleries().size(), 2u);
    EXPECT_EQ(serving, 1);  // the session installed last; the other was stopped
}

TEST_F(RunPrepareSelection, UnknownDataFolderFailsBeforeAnythingIsTouched) {
    const auto info = run({photo_folder(2)}, context(std::nullopt));
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), "unknown path");
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(fs::exists(temp / "data"));
}

TEST_F(RunPrepareSelection, AnEmptySelectionSendsNoProgress) {
    const auto info = run({}, context(temp / "data"));
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), "Drop JPEG images or select a folder.");
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(galleries().empty());
}

TEST_F(RunPrepareSelection, FailedPairingKeepsTheCompleteGallery) {
    transfer::StartOptions no_network = loopback();
    no_network.address = [] {
        return Result<std::array<std::uint8_t, 4>>(
            fail("Connect your Mac and iPhone to the same Wi-Fi, then try again."));
    };
    const auto info = run({photo_folder(2)}, context(temp / "data", no_network));
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(),
              "Gallery prepared successfully, but pairing failed: Connect your Mac and iPhone to "
              "the same Wi-Fi, then try again.");
    ASSERT_EQ(galleries().size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(galleries()[0] / "manifest.json"));
    EXPECT_EQ(messages.size(), 3u);
}

TEST_F(RunPrepareSelection, ProgressThatCannotBeDeliveredNeverStopsTheCall) {
    int attempts = 0;
    const auto info = run_prepare_selection(
        {photo_folder(2)},
        [&](const prep::PreparationProgress&) {
            ++attempts;
            throw std::runtime_error("the page has gone");
        },
        context(temp / "data"), stop);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(galleries().size(), 1u);
}

TEST_F(RunPrepareSelection, TheDataFolderIsForThisUserAlone) {
    const auto old_mask = ::umask(022);
    const auto info = run({photo_folder(1)}, context(temp / "data"));
    ::umask(old_mask);
    ASSERT_TRUE(info) << info.error();
    struct stat folder {};
    ASSERT_EQ(::lstat((temp / "data").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(RunPrepareSelection, AStopEndsTheCallWithNoGalleryAndNoSession) {
    const auto info = run_prepare_selection(
        {photo_folder(3)}, [&](const prep::PreparationProgress&) { stop.request(); },
        context(temp / "data"), stop);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), prep::kStoppedMessage);
    EXPECT_FALSE(transfer::take_session(state));
    EXPECT_TRUE(galleries().empty());
}

// The stop comes while the session starts (here: as it asks for the address): the call still
// fails as stopped and leaves no session behind a code that nobody will see.
TEST_F(RunPrepareSelection, AStopWhileTheSessionStartsEndsThatSession) {
    transfer::StartOptions options = loopback();
    options.address = [this, address = options.address] {
        stop.request();
        return address();
    };
    const auto info = run({photo_folder(2)}, context(temp / "data", options));
    ASSERT_TRUE(stop.requested()) << "the session was never started";
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), prep::kStoppedMessage);
    EXPECT_FALSE(transfer::take_session(state));
    EXPECT_EQ(galleries().size(), 1u);  // the finished gallery stays on disk
}

}  // namespace
}  // namespace zorv::app
