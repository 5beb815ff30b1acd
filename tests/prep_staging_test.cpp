// Staging folders left by preparations that died, and preparations that run side by side.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "common/file_io.h"
#include "prep/prep.h"
#include "support/gallery_check.h"
#include "support/holding_child.h"
#include "support/jpeg_fixture.h"
#include "support/temp_dir.h"

namespace zorv::prep {
namespace {
namespace fs = std::filesystem;
using test::entries_of;
using test::TempDir;

// These tests run real preparations against a temporary root seeded with leftover or locked
// staging folders, then judge the outcome from what the root holds. A staging folder sits inside
// the root under a dot-prefixed name, beside the finished galleries. One group of tests plants
// folders by hand and checks what the next preparation sweeps; the other runs preparations at the
// same time, or kills them, and checks that what remains is complete. This helper looks at the
// name alone, so a plain file or a link with the prefix counts too, and galleries_in returns
// whatever is left over.
bool is_staging(const std::string& name) {
    return name.rfind(".partial-", 0) == 0;
}

std::vector<std::string> galleries_in(const fs::path& root) {
    auto names = entries_of(root);
    std::erase_if(names, is_staging);
    return names;
}

// `count` small JPEGs; every `large_every`-th one above 1000 px, so it is re-encoded.
fs::path make_shoot(const fs::path& folder, std::size_t count, std::size_t large_every = 0) {
    for (std::size_t i = 0; i < count; ++i) {
        // The zero test comes first so that the modulo never divides by zero. With 6 images and
        // large_every 3, images 2 and 5 are large.
        const bool large = large_every != 0 && i % large_every == large_every - 1;
        test::write_jpeg(folder / ("IMG_" + std::to_string(1000 + i) + ".jpg"),
                         {.width = large ? 1200u : 40u + static_cast<std::uint32_t>(i),
                          .height = large ? 800u : 30u});
    }
    return folder;
}

// A staging folder as a killed preparation leaves it: some previews, no manifest yet.
fs::path make_stale(const fs::path& root, const std::string& id) {
    const fs::path stale = root / (".partial-" + id);
    test::write_jpeg(stale / "images" / "IMG_0001.jpg");
    // These bytes are not a JPEG; they stand for a file cut off in mid-write.
    test::write_bytes(stale / "images" / "IMG_0002.jpg", "half a preview");
    return stale;
}

TEST(StagingSweep, RemovesStaleStagingAndNothingElse) {
    TempDir dir;
    const fs::path root = dir / "prepared";
    const fs::path stale = make_stale(root, "6f1c0e2a-0000-4000-8000-000000000001");
    make_stale(root, "deep");
    // Nested levels make the sweep delete recursively, not just empty one known subfolder.
    test::write_bytes(root / ".partial-deep" / "images" / "a" / "b" / "c", "x");
    // Not staging folders: a file with the prefix, a name without the dot, the bare prefix.
    test::write_bytes(root / ".partial-note", "keep");
    test::write_bytes(root / "partial-x" / "keep.txt", "keep");
    test::write_bytes(root / ".partial" / "keep.txt", "keep");
    // is_staging would accept this name, yet the sweep must keep it: something has to follow the
    // dash.
    test::write_bytes(root / ".partial-" / "keep.txt", "keep");

    auto result = prepare_selection({make_shoot(dir / "Shoot", 2)}, root, {});
    ASSERT_TRUE(result) << result.error();

    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(root / ".partial-deep"));
    EXPECT_EQ(test::read_bytes(root / ".partial-note"), "keep");
    EXPECT_TRUE(fs::exists(root / "partial-x" / "keep.txt"));
    EXPECT_TRUE(fs::exists(root / ".partial" / "keep.txt"));
    EXPECT_TRUE(fs::exists(root / ".partial-" / "keep.txt"));
    EXPECT_EQ(test::gallery_problem(result->gallery_dir), "");
}

TEST(StagingSweep, NeverFollowsALinkNamedLikeStaging) {
    TempDir dir;
    const fs::path root = dir / "prepared";
    const fs::path outside = dir / "Photographer's own";
    test::write_bytes(outside / "IMG_0001.jpg", "precious");
    test::write_bytes(outside / "images" / "IMG_0002.jpg", "precious too");
    // A link can only be created in a folder that exists, and no preparation has made the root
    // yet.
    fs::create_directories(root);
    fs::create_directory_symlink(outside, root / ".partial-link");
    fs::create_directory_symlink(outside / "images", root / ".partial-images-link");

    auto result = prepare_selection({make_shoot(dir / "Shoot", 1)}, root, {});
    ASSERT_TRUE(result) << result.error();

    EXPECT_EQ(test::read_bytes(outside / "IMG_0001.jpg"), "precious");
    EXPECT_EQ(test::read_bytes(outside / "images" / "IMG_0002.jpg"), "precious too");
    // The links themselves must survive as well as their targets. is_symlink examines the link and
    // does not follow it.
    EXPECT_TRUE(fs::is_symlink(root / ".partial-link"));
    EXPECT_TRUE(fs::is_symlink(root / ".partial-images-link"));
}

TEST(StagingSweep, LeavesAFolderThatAnotherProcessHoldsLocked) {
    TempDir dir;
    const fs::path root = dir / "prepared";
    const fs::path shoot = make_shoot(dir / "Shoot", 2);
    const fs::path running = make_stale(root, "held-by-another-process");
    // The lock a preparation in another process holds.
    test::HoldingChild child([&] {
        // The descriptor is left open on purpose: closing it would drop the flock. LOCK_NB makes a
        // lock that is already taken fail at once instead of hanging the child.
        const int fd = ::open(running.c_str(), O_RDONLY | O_DIRECTORY);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
    // Without the lock in place, the sweep would be free to remove the folder and the next check
    // would mean nothing.
    ASSERT_TRUE(child.took());

    ASSERT_TRUE(prepare_selection({shoot}, root, {}));
    EXPECT_TRUE(fs::exists(running / "images" / "IMG_0002.jpg"));

    // The kernel releases a flock when its last descriptor closes, which the death of the process
    // brings about, so the same folder now counts as abandoned.
    child.stop();  // the other preparation died
    ASSERT_TRUE(prepare_selection({shoot}, root, {}));
    EXPECT_FALSE(fs::exists(running));
}

// Every preparation holds its conversions until all of them are converting, so each one's
// sweep runs while the others' staging folders exist.
class Meeting {
  public:
    explicit Meeting(std::size_t parties) : parties_(parties) {}
    // Called once per conversion, so one preparation can arrive repeatedly; the set counts it
    // once. Names are not removed, so after the last party arrives, later calls return without
    // waiting.
    void arrive(const std::string& who) {
        std::unique_lock lock(mutex_);
        arrived_.insert(who);
        changed_.notify_all();
        // The timeout keeps a preparation that fails before converting from hanging the others.
        // Its result is ignored, because the checks after the join report the failure.
        changed_.wait_for(lock, std::chrono::seconds(20),
                          [&] { return arrived_.size() >= parties_; });
    }

  private:
    std::size_t parties_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> arrived_;
};

TEST(StagingSweep, PreparationsSideBySideLeaveEachOthersStagingAlone) {
    TempDir dir;
    const fs::path root = dir / "prepared";
    const fs::path stale = make_stale(root, "killed-yesterday");
    constexpr std::size_t kPreparations = 3;
    Meeting meeting(kPreparations);

    // Each thread writes only its own element of a vector sized beforehand, so no lock is needed.
    // A thread that returns early leaves the "not run" error in place.
    std::vector<Result<PreparationResult>> results(kPreparations, fail("not run"));
    std::vector<std::thread> threads;
    for (std::size_t p = 0; p < kPreparations; ++p) {
        const fs::path shoot = make_shoot(dir / ("Shoot" + std::to_string(p)), 6, 3);
        // p and shoot are copied because they end with the loop iteration, while the thread may
        // still be running.
        threads.emplace_back([&, p, shoot] {
            auto selection = gallery::scan_selection({shoot});
            if (!selection) return;
            PreparationHooks hooks;
            hooks.convert = [&, p](const fs::path& source, const fs::path& destination) {
                meeting.arrive(std::to_string(p));
                return convert(source, destination);
            };
            results[p] = prepare_scan(*selection, root, {}, hooks);
        });
    }
    for (auto& thread : threads)
        thread.join();

    for (const auto& result : results) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(test::gallery_problem(result->gallery_dir), "");
        EXPECT_EQ(result->image_count, 6u);
    }
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(galleries_in(root).size(), kPreparations);
    // Equal counts of entries and galleries mean that no staging folder is left.
    EXPECT_EQ(entries_of(root).size(), kPreparations);
}

// The moment between a staging folder's mkdir and its lock, hit as often as threads allow.
TEST(StagingSweep, ManyShortPreparationsAtOnceAllSucceed) {
    TempDir dir;
    const fs::path root = dir / "prepared";
    const fs::path shoot = make_shoot(dir / "Shoot", 1);
    constexpr int kThreads = 4, kEach = 15;
    std::vector<std::string> failures;
    std::mutex mutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                auto result = prepare_selection({shoot}, root, {});
                if (!result) {
                    std::lock_guard lock(mutex);
                    failures.push_back(result.error());
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<std::string>{});
    // 4 threads times 15 runs give 60 entries: each run of the same shoot must get its own folder,
    // with no staging left behind.
    EXPECT_EQ(entries_of(root).size(), std::size_t{kThreads * kEach});
    for (const auto& name : entries_of(root))
        EXPECT_EQ(test::gallery_problem(root / name), "");
}

// Preparations killed at random moments (SIGKILL: no clean-up runs) never leave a folder with a
// final name that is not a complete gallery, and the next preparation sweeps what they left.
TEST(StagingSweep, PreparationsKilledAtRandomMomentsLeaveOnlyCompleteGalleries) {
    TempDir dir;
    const fs::path root = dir / "prepared";
    const fs::path shoot = make_shoot(dir / "Shoot", 20, 10);
    using Clock = std::chrono::steady_clock;

    const auto run_child = [&] {
        std::cout.flush();  // or every child would write out the parent's pending output too
        const pid_t child = ::fork();
        // _exit ends the child here, so it neither runs the destructors of the test's objects,
        // such as dir, nor goes on with the test.
        if (child == 0) ::_exit(prepare_selection({shoot}, root, {}) ? 0 : 1);
        return child;
    };
    const auto wait_child = [](pid_t child) {
        int status = -1;
        // A failed wait gives -1, which on Linux reads as neither exited nor signalled, so the
        // callers' assertions fail.
        return ::waitpid(child, &status, 0) == child ? status : -1;
    };

    // Kill times spread over one whole preparation in a child, however fast this build is.
    const auto started = Clock::now();
    const pid_t calibration = run_child();
    ASSERT_GE(calibration, 0);
    const int calibration_status = wait_child(calibration);
    ASSERT_TRUE(WIFEXITED(calibration_status) && WEXITSTATUS(calibration_status) == 0);
    const auto one_run =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);

    const auto seed = static_cast<std::uint32_t>(std::random_device{}());
    std::cout << "kill delays seeded with " << seed << ", one preparation takes " << one_run.count()
              << " us\n";
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // The range runs to 1.2 times the measured run: 50000 us gives delays from 0 to 60000, so some
    // children may finish before the kill.
    std::uniform_int_distribution<long> delay_us(0, one_run.count() * 6 / 5);

    constexpr int kRounds = 40;
    int killed = 0, finished = 0;
    int killed_while_staging = 0;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t child = run_child();
        // This must precede the kill: a failed fork returns -1, and kill(-1) signals every process
        // the user may signal.
        ASSERT_GE(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(child, SIGKILL);
        // Until this wait, a finished child stays a zombie and its pid cannot be reused, so a late
        // kill hits nothing else and the exit status survives.
        const int status = wait_child(child);
        if (WIFSIGNALED(status)) {
            ++killed;
        } else {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "a preparation failed without being killed";
            ++finished;
        }
        // The next child's sweep removes it, so look now.
        if (entries_of(root).size() > galleries_in(root).size()) ++killed_while_staging;
    }
    std::cout << killed << " killed (" << killed_while_staging << " with a staging folder), "
              << finished << " finished\n";
    // If no kill had landed during staging, the checks below would pass without testing an
    // interrupted preparation.
    EXPECT_GT(killed_while_staging, 0);

    const auto galleries = galleries_in(root);
    // The extra one is the calibration run's gallery: with 5 finished rounds, at least 6 must
    // exist.
    EXPECT_GE(galleries.size(), std::size_t(finished) + 1);  // a killed one may have finished
    for (const auto& name : galleries)
        EXPECT_EQ(test::gallery_problem(root / name), "");

    ASSERT_TRUE(prepare_selection({shoot}, root, {}));
    const auto after = entries_of(root);
    EXPECT_EQ(std::count_if(after.begin(), after.end(), is_staging), 0);
    // Exactly one more than before, say 9 becoming 10: the last run added its gallery and its
    // sweep took none of the complete ones.
    EXPECT_EQ(after.size(), galleries.size() + 1);
}

}  // namespace
}  // namespace zorv::prep
