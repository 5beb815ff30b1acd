/*
 * Runs whole preparations in temporary folders and checks what comes back: the result or the exact
 * error text, the sequence of progress reports, and what is left on the disk. The tests write a
 * shoot, scan it or hand over its path, and can swap single steps (processor count, conversion,
 * flush, rename, clean-up) through PreparationHooks. Conversions run on several workers while
 * finished images are collected and reported in completion order, so a test that needs a certain
 * order makes its fake conversions wait on a ReportGate, which must also be the progress callback
 * of that same run. Tests that replace a source scan first, so the selection still holds the old
 * path.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/file_io.h"
#include "common/os_error.h"
#include "prep/prep.h"
#include "prep/worker_count.h"
#include "support/gallery_check.h"
#include "support/jpeg_fixture.h"
#include "support/open_trap.h"
#include "support/shoot_fixture.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"

namespace zorv::prep {
namespace {
namespace fs = std::filesystem;
using test::copy_as_preview;
using test::entries_of;
using test::make_shoot;
using test::scanned;
using test::TempDir;

// Collects the reports without a lock, so it relies on reports coming one at a time and on being
// read after the preparation has returned. The callback keeps a pointer to this object, which must
// therefore outlive the call.
struct ProgressLog {
    std::vector<PreparationProgress> reports;
    ProgressCallback callback() {
        return [this](const PreparationProgress& p) { reports.push_back(p); };
    }
};

// Lets a fake conversion wait until the collector has reported another image.
class ReportGate {
  public:
    // Logs the report under the lock and notifies after letting it go, so a woken conversion does
    // not at once block on the same mutex. The callback points back at the gate, so the gate must
    // outlive the preparation.
    ProgressCallback callback() {
        return [this](const PreparationProgress& p) {
            {
                std::lock_guard lock(mutex_);
                log_.push_back(p);
                // The opening report (0 of n) already carries the first image's name although
                // nothing is converted yet. Counting it would let a wait for that image end too
                // early.
                if (p.completed > 0) reported_.insert(p.filename);
            }
            changed_.notify_all();
        };
    }
    // Returns true at once if the image was reported before the wait began, because the predicate
    // looks in the set instead of relying on the wake-up. After 20 seconds it returns false, so a
    // preparation that never reports the image makes the test fail instead of hang.
    bool wait_for(const std::string& name) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return reported_.count(name) > 0; });
    }
    // Returns a copy made under the lock, so the caller can search it without holding the mutex.
    std::vector<PreparationProgress> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

  private:
    // Guards both reported_ and log_, which the reporting side writes while worker threads wait or
    // read.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> reported_;
    std::vector<PreparationProgress> log_;
};

TEST(PrepareSelection, OneImageMakesAFinishedGalleryAndTwoReports) {
    TempDir dir;
    const fs::path folder = dir / "Wedding";
    test::write_jpeg(folder / "IMG_0001.JPG", {.width = 64, .height = 48});
    const fs::path root = dir / "prepared";
    ProgressLog progress;

    auto result = prepare_selection({folder}, root, progress.callback());
    ASSERT_TRUE(result) << result.error();

    // One image gives two reports: 0 of 1 before the conversion and 1 of 1 after it, both with the
    // same name.
    EXPECT_EQ(progress.reports,
              (std::vector<PreparationProgress>{{0, 1, "IMG_0001.JPG"}, {1, 1, "IMG_0001.JPG"}}));
    EXPECT_EQ(result->title, "Wedding");
    EXPECT_EQ(result->image_count, 1u);

    // Exactly one new folder, named by the manifest's gallery id; no staging left.
    const auto entries = entries_of(root);
    // The index access below needs exactly one entry, so the test stops here if a staging folder
    // was left beside the gallery or nothing was made.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(result->gallery_dir, (root / entries[0]).string());
    EXPECT_EQ(entries_of(result->gallery_dir),
              (std::vector<std::string>{"images", "manifest.json"}));

    const auto manifest =
        nlohmann::json::parse(test::read_bytes(fs::path(result->gallery_dir) / "manifest.json"));
    EXPECT_EQ(manifest["galleryId"], entries[0]);
    EXPECT_EQ(manifest["version"], 1);
    EXPECT_EQ(manifest["title"], "Wedding");
    EXPECT_EQ(manifest["imageCount"], 1);
    const auto& image = manifest["images"][0];
    EXPECT_EQ(image["originalFilename"], "IMG_0001.JPG");
    EXPECT_EQ(image["filename"], "IMG_0001.JPG");
    EXPECT_EQ(image["width"], 64);
    EXPECT_EQ(image["height"], 48);
    EXPECT_EQ(image["decision"], "undecided");
    // A small source is the preview itself.
    EXPECT_EQ(test::read_bytes(fs::path(result->gallery_dir) / "images" / "IMG_0001.JPG"),
              test::read_bytes(folder / "IMG_0001.JPG"));
}

TEST(PrepareScan, ReportsFollowCompletionWhileTheManifestKeepsGalleryOrder) {
    TempDir dir;
    const std::size_t n = 5;
    const auto selection = scanned(make_shoot(dir, n));
    ReportGate gate;
    PreparationHooks hooks;
    // Five processors for five images are needed: images 0 to 3 each hold a worker until their
    // successor is reported. With four workers, all four would wait for image 4, which could not
    // start, and the gate would time out.
    hooks.processors = [] { return std::optional<std::size_t>(5); };
    // Image i finishes only after image i + 1 has been reported: completion runs backwards.
    hooks.convert = [&](const fs::path& source, const fs::path& destination) -> Result<PixelSize> {
        // The position in the scanned selection is the gallery order, which is what the manifest
        // must keep.
        const auto index = static_cast<std::size_t>(
            std::find(selection.images.begin(), selection.images.end(), source) -
            selection.images.begin());
        // Image 4 has no successor and finishes at once; its report frees image 3, that one frees
        // image 2, and so on down to image 0.
        if (index + 1 < n && !gate.wait_for(test::shoot_image_name(index + 1)))
            return fail("gate timed out");
        auto copied = copy_file_bytes(source, destination);
        if (!copied) return fail(copied.error());
        // The made-up width ties a result to its image: image 3 answers 103, so the manifest must
        // show 103 at index 3 although that image is the second to be reported.
        return PixelSize{static_cast<std::uint32_t>(100 + index), 50};
    };

    auto result = prepare_scan(selection, dir / "prepared", gate.callback(), hooks);
    ASSERT_TRUE(result) << result.error();

    // The opening report names the first image in gallery order; the rest run backwards. With n =
    // 5, k = 1 gives index 4 and k = 5 gives index 0.
    std::vector<PreparationProgress> expected{{0, n, test::shoot_image_name(0)}};
    for (std::size_t k = 1; k <= n; ++k)
        expected.push_back({k, n, test::shoot_image_name(n - k)});
    EXPECT_EQ(gate.log(), expected);

    const auto manifest =
        nlohmann::json::parse(test::read_bytes(fs::path(result->gallery_dir) / "manifest.json"));
    ASSERT_EQ(manifest["images"].size(), n);
    std::set<std::string> ids;
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(manifest["images"][i]["orderIndex"], i);
        EXPECT_EQ(manifest["images"][i]["filename"], test::shoot_image_name(i));
        EXPECT_EQ(manifest["images"][i]["width"], 100 + i);
        ids.insert(manifest["images"][i]["id"].get<std::string>());
    }
    // A set drops repeats, so its size equals n only if no two images share an id.
    EXPECT_EQ(ids.size(), n);
}

TEST(PrepareSelection, OneBadImageFailsTheGalleryAfterAllAreReported) {
    TempDir dir;
    const fs::path folder = make_shoot(dir, 10);
    // Index 2 is IMG_03.jpg. The name still ends in .jpg, so the image gets past selection and
    // fails only when its content is read.
    test::write_bytes(folder / test::shoot_image_name(2), "\x89PNG\r\n\x1a\n not a JPEG at all");
    const fs::path root = dir / "prepared";
    ProgressLog progress;

    auto result = prepare_selection({folder}, root, progress.callback());
    ASSERT_FALSE(result);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(result.error().rfind("Could not prepare IMG_03.jpg: ", 0), 0u) << result.error();
    EXPECT_NE(result.error().find("Not a JPEG file"), std::string::npos) << result.error();

    // One opening report and ten completions make 11. The broken image counts as completed too, so
    // progress still reaches 10 of 10 before the failure is returned.
    ASSERT_EQ(progress.reports.size(), 11u);
    for (std::size_t k = 0; k <= 10; ++k) {
        EXPECT_EQ(progress.reports[k].completed, k);
        EXPECT_EQ(progress.reports[k].total, 10u);
    }
    EXPECT_TRUE(entries_of(root).empty());  // neither staging nor gallery
}

// A source that is replaced after the scan by something that is not a file: a FIFO (whose
// plain open would wait for a writer forever) or a link to a device.
TEST(PrepareScan, SourceReplacedByAFifoOrDeviceFailsAndLeavesNothing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> replace;
    };
    const Case cases[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = make_shoot(dir, 3);
        const auto selection = scanned(folder);
        const fs::path victim = folder / test::shoot_image_name(1);
        fs::remove(victim);
        c.replace(victim);
        const fs::path root = dir / "prepared";

        // Runs on another thread so the test can notice a conversion that hangs. The future from
        // std::async waits for its thread when destroyed, so merely leaving the test would hang as
        // well; the thread has to be freed first.
        auto preparing =
            std::async(std::launch::async, [&] { return prepare_scan(selection, root, nullptr); });
        if (preparing.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Still stuck in open(): a writer lets it go, so the test can end and say so.
            const int writer = ::open(victim.c_str(), O_WRONLY | O_NONBLOCK);
            // A non-blocking open for writing fails at once if nobody has the FIFO open for
            // reading, so this rescue cannot get stuck itself. Opening it is enough to release a
            // blocked reader, hence the immediate close.
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << "the preparation blocked on " << victim;
        }
        const auto result = preparing.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  "Could not prepare " + test::shoot_image_name(1) + ": " + kNotRegularFileMessage);
        EXPECT_TRUE(entries_of(root).empty());
    }
}

// A source that is deleted or replaced (renamed over, as an editing program saves) while the
// preparation runs, just before the real converter reaches it.
TEST(PrepareScan, SourceChangedWhileThePreparationRunsFailsAndLeavesNothing) {
    // Builds a change that writes the new bytes beside the victim and renames them over it. The
    // path therefore goes from the old file to the complete new one, with no moment where it is
    // missing or half written. The bytes are captured by value because the change runs later,
    // inside a conversion.
    const auto replace_with = [](std::string bytes) {
        return [bytes](const fs::path& victim) {
            const fs::path saved = victim.parent_path() / ".saving";
            test::write_bytes(saved, bytes);
            fs::rename(saved, victim);
        };
    };
    // Reads the start of the victim while it still has its old content; the callers pass the
    // result to replace_with, which does its rename only afterwards.
    const auto head_of = [](const fs::path& victim, std::size_t size) {
        return test::read_bytes(victim).substr(0, size);
    };
    struct Case {
        const char* name;
        bool large;  // above 1000 px: decoded, not copied
        std::function<void(const fs::path&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"deleted", false, [](const fs::path& p) { fs::remove(p); },
         "No such file or directory (os error 2)"},
        {"replaced by an empty file", false, replace_with(""), "Empty input file"},
        {"replaced by a PNG", false, replace_with("\x89PNG\r\n\x1a\n not a JPEG at all"),
         "Not a JPEG file: starts with 0x89 0x50"},
        {"cut inside its header", false,
         [&](const fs::path& p) { replace_with(head_of(p, 100))(p); },
         "Premature end of JPEG file"},
        {"replaced by a folder", false,
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_directory(p);
         },
         "Is a directory (os error 21)"},
        {"large, cut inside its pixels", true,
         [&](const fs::path& p) { replace_with(head_of(p, fs::file_size(p) / 2))(p); },
         "Apple ImageIO processing failed (4); fallback failed: Corrupt JPEG data: premature "
         "end of data segment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = dir / "Shoot";
        for (std::size_t i = 0; i < 6; ++i) {
            // 64x48 stays below the 1000-pixel limit and takes the copying path; 1600x1200 lies
            // above it and must be decoded, which is what makes damage among the pixels show.
            test::write_jpeg(folder / test::shoot_image_name(i),
                             {.width = c.large ? 1600u : 64u, .height = c.large ? 1200u : 48u});
        }
        const auto selection = scanned(folder);
        const fs::path victim = folder / test::shoot_image_name(3);
        PreparationHooks hooks;
        hooks.convert = [&](const fs::path& source, const fs::path& destination) {
            // The change is made on the worker that holds the victim, immediately before the real
            // converter opens it. The other five images stay intact, so the message must name
            // IMG_04.jpg.
            if (source == victim) c.change(victim);
            return convert(source, destination);
        };
        const fs::path root = dir / "prepared";

        auto result = prepare_scan(selection, root, {}, hooks);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  "Could not prepare " + test::shoot_image_name(3) + ": " + c.message);
        EXPECT_TRUE(entries_of(root).empty());
    }
}

// A source renamed over in the instant after the converter first opened it: the preview is
// still the file that was probed, never a file the manifest's size does not describe.
TEST(PrepareScan, SourceReplacedRightAfterItsProbeStillGivesTheProbedFile) {
    struct Case {
        const char* name;
        std::string replacement;
    };
    const Case cases[] = {
        {"a PNG", "\x89PNG\r\n\x1a\n not a JPEG at all"},
        {"a large JPEG", test::make_jpeg({.width = 1600, .height = 1200})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = make_shoot(dir, 4);
        const auto selection = scanned(folder);
        const fs::path victim = folder / test::shoot_image_name(2);
        // This read has to come before the trap is set: the trap reacts to the first open of the
        // victim, and reading it later from here would set it off.
        const std::string original = test::read_bytes(victim);
        test::write_bytes(dir / "replacement", c.replacement);
        // The replacement waits in the same temporary folder, so a single rename swaps it in. The
        // converter keeps its already open file, while the path leads to the new one from then on.
        test::FirstOpenTrap trap(victim, [&] { fs::rename(dir / "replacement", victim); });
        if (!trap.ok()) GTEST_SKIP() << trap.error();

        auto result = prepare_scan(selection, dir / "prepared", {});
        // Checked before the result, because a preparation that succeeded without the swap would
        // prove nothing.
        ASSERT_TRUE(trap.fired());
        ASSERT_TRUE(result) << result.error();
        const fs::path gallery(result->gallery_dir);
        EXPECT_EQ(test::gallery_problem(gallery), "");
        // The source is small and copied as it is, so the preview must equal the bytes read before
        // the swap.
        EXPECT_EQ(test::read_bytes(gallery / "images" / test::shoot_image_name(2)), original);
        const auto manifest = nlohmann::json::parse(test::read_bytes(gallery / "manifest.json"));
        const auto preview = test::decode_jpeg_file(gallery / "images" / test::shoot_image_name(2));
        // Compares the manifest with the size decoded from the preview itself, so a size taken
        // from one file and pixels from another would be caught.
        EXPECT_EQ(manifest["images"][2]["width"], preview.width);
        EXPECT_EQ(manifest["images"][2]["height"], preview.height);
    }
}

TEST(PrepareScan, LowestFailingIndexIsReportedEvenWhenItFailsLast) {
    TempDir dir;
    const auto selection = scanned(make_shoot(dir, 8));
    ReportGate gate;
    PreparationHooks hooks;
    // With several workers, the one held by index 1 does not keep the others from reaching index
    // 6. A single worker would wait there for an image it could never start.
    hooks.processors = [] { return std::optional<std::size_t>(4); };
    hooks.convert = [&](const fs::path& source, const fs::path& destination) -> Result<PixelSize> {
        const std::string name = source.filename();
        if (name == test::shoot_image_name(1)) {
            // The gate's answer is not needed: this image fails either way, and the position check
            // further down shows whether the intended order came about.
            gate.wait_for(test::shoot_image_name(6));
            return fail("first broken image");
        }
        if (name == test::shoot_image_name(6)) return fail("second broken image");
        return copy_as_preview(source, destination);
    };

    const fs::path root = dir / "prepared";
    auto result = prepare_scan(selection, root, gate.callback(), hooks);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not prepare IMG_02.jpg: first broken image");

    const auto log = gate.log();
    ASSERT_EQ(log.size(), 9u);
    // Gives the place of an image's completion in the log. The search skips the opening report,
    // and an image that was not reported gives log.size(), here 9.
    const auto position = [&](const std::string& name) {
        return std::find_if(log.begin() + 1, log.end(),
                            [&](const auto& p) { return p.filename == name; }) -
               log.begin();
    };
    EXPECT_LT(position(test::shoot_image_name(6)), position(test::shoot_image_name(1)));
    EXPECT_TRUE(entries_of(root).empty());
}

// Known counts pass through up to six, so 4 stays 4 and 8 becomes 6; an unknown count gives three.
// The last two checks ask the machine running the test, so they require only that a count is known
// and at least one.
TEST(WorkerCount, CapsAtSixAndDefaultsToThree) {
    EXPECT_EQ(worker_count(1), 1u);
    EXPECT_EQ(worker_count(4), 4u);
    EXPECT_EQ(worker_count(6), 6u);
    EXPECT_EQ(worker_count(8), 6u);
    EXPECT_EQ(worker_count(64), 6u);
    EXPECT_EQ(worker_count(std::nullopt), 3u);
    ASSERT_TRUE(available_processors().has_value());
    EXPECT_GE(*available_processors(), 1u);
}

TEST(PrepareScan, RunsAsManyConversionsAtOnceAsThereAreWorkers) {
    struct Case {
        std::optional<std::size_t> processors;
        std::size_t workers;
    };
    // Twelve images are at least twice the largest worker count, so work is still queued while the
    // first batch is held, and a surplus worker would have something to take.
    for (const Case c : {Case{1, 1}, Case{4, 4}, Case{8, 6}, Case{std::nullopt, 3}}) {
        TempDir dir;
        const auto selection = scanned(make_shoot(dir, 12));
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t running = 0, most = 0;
        PreparationHooks hooks;
        hooks.processors = [&] { return c.processors; };
        // Each conversion holds its worker until all workers are busy, and a little longer,
        // so that a surplus thread would be caught running a job too.
        hooks.convert = [&](const fs::path& source, const fs::path& destination) {
            std::unique_lock lock(mutex);
            // The peak is taken in the same locked step as the increment, so no overlap is missed.
            // With 8 processors it must end at exactly 6: fewer means idle workers, more means
            // surplus ones.
            most = std::max(most, ++running);
            changed.notify_all();
            // A timeout is no failure in itself. If fewer workers exist than expected, the
            // conversions go on after five seconds and the peak stays too low for the final check.
            changed.wait_for(lock, std::chrono::seconds(5), [&] { return running >= c.workers; });
            lock.unlock();
            // Sleeps with the lock released, since another conversion could not enter and be
            // counted while it was held.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            lock.lock();
            // No notification is needed here: the waiters look for a higher count, and this lowers
            // it.
            --running;
            lock.unlock();
            return copy_as_preview(source, destination);
        };
        auto result = prepare_scan(selection, dir / "prepared", {}, hooks);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(most, c.workers)
            << "processors " << (c.processors ? std::to_string(*c.processors) : "unknown");
    }
}

TEST(PrepareSelection, CreatesAMissingRootWithItsParents) {
    TempDir dir;
    const fs::path root = dir / "Library" / "Application Support" / "com.zorvr.helper" / "prepared";
    auto result = prepare_selection({make_shoot(dir, 2)}, root, {});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(entries_of(root).size(), 1u);
}

TEST(PrepareSelection, RefusesBeforeTouchingTheDisk) {
    TempDir dir;
    test::write_bytes(dir / "Notes" / "readme.txt", "x");
    // The byte 0xE9 followed by a dot is not valid UTF-8, so this name exists on the disk but
    // cannot be written to the manifest as text.
    test::write_jpeg(dir / "Latin1" / "caf\xE9.jpg");
    test::write_jpeg(dir / "Cases" / "IMG_1.jpg");
    // Differs from its neighbour in letter case alone. The two are separate files on a
    // case-sensitive file system, yet the selection must treat them as duplicates.
    test::write_jpeg(dir / "Cases" / "img_1.JPG");
    struct Case {
        std::vector<fs::path> paths;
        std::string message;
    };
    const Case cases[] = {
        {{}, "Drop JPEG images or select a folder."},
        {{dir / "Notes"}, "No JPEG images remain in the selected folder."},
        {{dir / "Latin1"},
         "A filename cannot be represented as UTF-8. Rename it before preparation."},
        {{dir / "Cases"},
         "These images have duplicate filenames. Select images with unique filenames."},
    };
    for (const auto& c : cases) {
        const fs::path root = dir / "prepared";
        auto result = prepare_selection(c.paths, root, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.message);
        // All cases use the same root, so it must still be missing after each refusal, not just
        // after the last.
        EXPECT_FALSE(fs::exists(root)) << c.message;
    }
}

TEST(PrepareSelection, ProgressCallbackThatThrowsDoesNotMatter) {
    TempDir dir;
    int calls = 0;
    auto result =
        prepare_selection({make_shoot(dir, 3)}, dir / "prepared", [&](const PreparationProgress&) {
            ++calls;
            throw std::runtime_error("page went away");
        });
    ASSERT_TRUE(result) << result.error();
    // Three images give one opening report and three completions. Reaching four shows that a throw
    // ends neither the gallery nor the later reports.
    EXPECT_EQ(calls, 4);
}

TEST(PrepareSelection, TwoRunsMakeTwoGalleriesWithFreshIds) {
    TempDir dir;
    const fs::path folder = make_shoot(dir, 2);
    auto first = prepare_selection({folder}, dir / "prepared", {});
    auto second = prepare_selection({folder}, dir / "prepared", {});
    ASSERT_TRUE(first && second);
    // The same folder is prepared twice into one root, so ids derived from the paths or contents
    // alone would collide here.
    EXPECT_NE(first->gallery_dir, second->gallery_dir);
    const auto a =
        nlohmann::json::parse(test::read_bytes(fs::path(first->gallery_dir) / "manifest.json"));
    const auto b =
        nlohmann::json::parse(test::read_bytes(fs::path(second->gallery_dir) / "manifest.json"));
    EXPECT_NE(a["galleryId"], b["galleryId"]);
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_NE(a["images"][i]["id"], b["images"][i]["id"]);
}

TEST(PrepareSelection, RootThatIsNotAFolder) {
    TempDir dir;
    const fs::path folder = make_shoot(dir, 1);
    test::write_bytes(dir / "file", "x");
    // The root itself is a file here, which gives error 17; below, a parent of the root is a file,
    // which gives error 20. Both carry the same prefix because both arise while the output folder
    // is being made.
    auto on_file = prepare_selection({folder}, dir / "file", {});
    ASSERT_FALSE(on_file);
    EXPECT_EQ(on_file.error(), "Cannot create output folder: File exists (os error 17)");
    auto under_file = prepare_selection({folder}, dir / "file" / "prepared", {});
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error(), "Cannot create output folder: Not a directory (os error 20)");
}

// Noise does not compress: each file is a few hundred kilobytes, copied as its own preview.
void write_noise_jpeg(const fs::path& path, std::uint32_t seed) {
    test::write_jpeg(
        path, {.width = 400,
               .height = 400,
               .quality = 100,
               .pattern = [seed](std::uint32_t x, std::uint32_t y) {
                   // Mixes position and seed so that neighbouring pixels and different files get
                   // unrelated values; the three low bytes become the colour channels. Unsigned
                   // overflow wraps around, so the pattern is the same on each run.
                   const std::uint32_t h = (x * 2654435761u) ^ (y * 40503u) ^ (seed * 97u);
                   return test::Rgb{static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
                                    static_cast<std::uint8_t>(h >> 16)};
               }});
}

// Adds up file lengths, not the blocks they take on the disk.
std::uintmax_t folder_bytes(const fs::path& folder) {
    std::uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) total += entry.file_size();
    return total;
}

// The disk fills up halfway through a 50-image gallery, either because the images do not fit or
// because something else takes the space while it runs. A gallery prepared before stays whole.
TEST(PrepareSelection, FullDiskHalfwayLeavesNothingAndKeepsEarlierGalleries) {
    TempDir dir;
    const fs::path big = dir / "Big";
    constexpr std::size_t kImages = 50;
    for (std::size_t i = 0; i < kImages; ++i)
        write_noise_jpeg(big / test::shoot_image_name(i), static_cast<std::uint32_t>(i));
    const fs::path earlier_shoot = make_shoot(dir, 3, "Earlier");
    // The previews are copies of these sources, so the source size tells how much space the
    // gallery needs.
    const std::uintmax_t half = folder_bytes(big) / 2;

    struct Case {
        const char* name;
        std::uintmax_t disk_bytes;
        std::size_t fill_at;  // 0: never; else when the converter reaches this image
    };
    const Case cases[] = {
        {"the images do not fit", half + 64 * 1024, 0},
        {"the disk is filled meanwhile", 4 * half, kImages / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path mount = dir / "disk";
        test::ScopedTmpfs disk(mount, c.disk_bytes);
        if (!disk.ok()) GTEST_SKIP() << disk.error();
        const fs::path root = mount / "prepared";
        auto earlier = prepare_selection({earlier_shoot}, root, {});
        // Prepared while the disk still has room; its names and manifest are recorded next, to be
        // compared after the failed run.
        ASSERT_TRUE(earlier) << earlier.error();
        const auto earlier_files = entries_of(fs::path(earlier->gallery_dir) / "images");
        const std::string earlier_manifest =
            test::read_bytes(fs::path(earlier->gallery_dir) / "manifest.json");

        std::once_flag filled;
        PreparationHooks hooks;
        hooks.convert = [&](const fs::path& source, const fs::path& destination) {
            // For the second case fill_at is 25, so the worker that takes IMG_26.jpg uses up the
            // space that would otherwise have held four times half the images. The flag belongs to
            // this round of the loop, so a later case can fill its own disk.
            if (c.fill_at != 0 && source == big / test::shoot_image_name(c.fill_at)) {
                std::call_once(filled, [&] { test::fill_file_system(mount / "filler"); });
            }
            return convert(source, destination);
        };
        std::size_t reports = 0;
        auto result = prepare_scan(
            scanned(big), root, [&](const PreparationProgress&) { ++reports; }, hooks);
        ASSERT_FALSE(result);
        // Which image fails first depends on how the workers share the remaining space, so the
        // number is left open and only the start and end of the message are fixed.
        EXPECT_EQ(result.error().rfind("Could not prepare IMG_", 0), 0u) << result.error();
        const std::string no_space = ": No space left on device (os error 28)";
        // Without this check a shorter message would make the unsigned subtraction below wrap
        // around, and substr would throw instead of reporting the text.
        ASSERT_GE(result.error().size(), no_space.size());
        EXPECT_EQ(result.error().substr(result.error().size() - no_space.size()), no_space)
            << result.error();
        EXPECT_EQ(reports, kImages + 1);  // every image was still tried

        EXPECT_EQ(entries_of(root),
                  std::vector<std::string>{fs::path(earlier->gallery_dir).filename()});
        EXPECT_EQ(entries_of(fs::path(earlier->gallery_dir) / "images"), earlier_files);
        EXPECT_EQ(test::read_bytes(fs::path(earlier->gallery_dir) / "manifest.json"),
                  earlier_manifest);
        for (const auto& name : earlier_files) {
            EXPECT_EQ(test::read_bytes(fs::path(earlier->gallery_dir) / "images" / name),
                      test::read_bytes(earlier_shoot / name));
        }
    }
}

TEST(PrepareScan, FullDiskWhileWritingTheManifestLeavesNothing) {
    TempDir dir;
    const auto selection = scanned(make_shoot(dir, 3));
    test::ScopedTmpfs disk(dir / "disk", 1024 * 1024);
    if (!disk.ok()) GTEST_SKIP() << disk.error();
    const fs::path root = dir / "disk" / "prepared";
    PreparationHooks hooks;
    hooks.convert = copy_as_preview;
    // Once the last image is in, the disk fills up, just before the manifest is written.
    auto fill_at_end = [&](const PreparationProgress& p) {
        // With three images this is the report 3 of 3: every preview is in place, and the manifest
        // is the next thing to need space.
        if (p.completed == p.total) test::fill_file_system(dir / "disk" / "filler");
    };

    auto result = prepare_scan(selection, root, fill_at_end, hooks);
    ASSERT_FALSE(result);
    // No image name stands in front, since the failure belongs to the gallery and not to one of
    // its images.
    EXPECT_EQ(result.error(), "No space left on device (os error 28)");
    EXPECT_TRUE(entries_of(root).empty());
}

TEST(PrepareSelection, ReadOnlyRootFailsWithTheSystemText) {
    TempDir dir;
    const fs::path folder = make_shoot(dir, 1);
    test::ScopedTmpfs disk(dir / "ro", 64 * 1024, /*read_only=*/true);
    if (!disk.ok()) GTEST_SKIP() << disk.error();
    auto result = prepare_selection({folder}, dir / "ro", {});
    ASSERT_FALSE(result);
    // The root already exists, so creating the output folder is not what fails; the error comes
    // from writing inside it and carries the system text alone.
    EXPECT_EQ(result.error(), "Read-only file system (os error 30)");
}

TEST(PrepareScan, StagingThatCannotBeRemovedIsNamedInTheMessage) {
    TempDir dir;
    const auto selection = scanned(make_shoot(dir, 2));
    const fs::path root = dir / "prepared";
    PreparationHooks hooks;
    hooks.convert = [](const fs::path&, const fs::path&) -> Result<PixelSize> {
        return fail("broken");
    };
    // Reports a failure and deletes nothing, so the staging folder really stays behind. Its name
    // is not known beforehand and is read from the root below.
    hooks.remove_all = [](const fs::path&) {
        return std::make_error_code(std::errc::device_or_resource_busy);
    };

    auto result = prepare_scan(selection, root, {}, hooks);
    ASSERT_FALSE(result);
    const auto entries = entries_of(root);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].rfind(".partial-", 0), 0u);
    EXPECT_EQ(result.error(),
              "Could not prepare IMG_01.jpg: broken; incomplete output remains at " +
                  (root / entries[0]).string() + ": Device or resource busy (os error 16)");
}

// Each preview goes to the disk once it is whole, before the gallery can take its final name;
// a flush that fails fails the gallery like a failed write.
TEST(PrepareScan, EveryPreviewIsFlushedWholeAndAFailedFlushFailsTheGallery) {
    TempDir dir;
    const fs::path folder = make_shoot(dir, 5);
    const auto selection = scanned(folder);
    std::vector<std::string> flushed;  // only the collector calls the hook
    PreparationHooks hooks;
    hooks.sync_file = [&](const fs::path& preview) -> Result<Unit> {
        // Compared at the moment of the flush: the sources are small and copied, so a preview
        // flushed before it was complete would differ from its source.
        EXPECT_EQ(test::read_bytes(preview), test::read_bytes(folder / preview.filename()));
        flushed.push_back(preview.filename());
        return Unit{};
    };
    auto result = prepare_scan(selection, dir / "prepared", {}, hooks);
    ASSERT_TRUE(result) << result.error();
    // The conversions may finish in any order, and the flushes follow them, so the names are
    // sorted before the comparison.
    std::sort(flushed.begin(), flushed.end());
    EXPECT_EQ(flushed, entries_of(fs::path(result->gallery_dir) / "images"));

    hooks.sync_file = [](const fs::path& preview) -> Result<Unit> {
        if (preview.filename() == test::shoot_image_name(2)) return fail(os_error_text(EIO));
        return Unit{};
    };
    // A separate root, because the first one holds the finished gallery and could not be checked
    // for being empty.
    const fs::path root = dir / "failing";
    auto failed = prepare_scan(selection, root, {}, hooks);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Could not prepare IMG_03.jpg: Input/output error (os error 5)");
    EXPECT_TRUE(entries_of(root).empty());
}

// Previews (copied or encoded, by the bridge or the portable route) and the manifest are for
// the user alone whatever the umask allows; the folders keep the umask's modes.
TEST(PrepareSelection, GalleryFilesArePrivateAndFoldersKeepTheirModes) {
    struct Case {
        const char* name;
        decltype(PreparationHooks::convert) converter;  // empty: the real one
    };
    const Case cases[] = {
        {"copy and bridge", {}},
        {"portable route",
         [](const fs::path& source, const fs::path& destination) {
             return convert_portable(source, destination);
         }},
    };
    // Fixes the umask so that the expected modes do not depend on the environment. With 022 a
    // plain file mode of 0666 would become 0644, so finding 0600 shows the files were restricted
    // on purpose, while folders come from 0777 to 0755.
    const mode_t old_mask = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = dir / "Shoot";
        test::write_jpeg(folder / "small.jpg", {.width = 64, .height = 48});
        // Above 1000 pixels, so this preview is encoded, while the small one is copied; both ways
        // of making a file are covered.
        test::write_jpeg(folder / "large.jpg", {.width = 1600, .height = 1200});
        PreparationHooks hooks;
        hooks.convert = c.converter;
        const auto result = prepare_scan(scanned(folder), dir / "prepared", {}, hooks);
        ASSERT_TRUE(result) << result.error();

        const auto mode_of = [](const fs::path& path) {
            struct stat info {};
            EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
            // Drops the file-type bits and keeps the permissions along with the set-id and sticky
            // bits.
            return info.st_mode & 07777;
        };
        const fs::path gallery(result->gallery_dir);
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(gallery)) {
            const auto expected = entry.is_directory() ? 0755u : 0600u;
            EXPECT_EQ(mode_of(entry.path()), expected) << entry.path();
            files += entry.is_regular_file() ? 1 : 0;
        }
        EXPECT_EQ(files, 3u);  // two previews and the manifest
        // The recursive iterator visits what lies inside the gallery but not the gallery folder
        // itself, so that one is checked separately.
        EXPECT_EQ(mode_of(gallery), 0755u);
    }
    ::umask(old_mask);
}

TEST(PrepareScan, FailedRenameIsReportedAndCleanedUp) {
    TempDir dir;
    const auto selection = scanned(make_shoot(dir, 2));
    const fs::path root = dir / "prepared";
    PreparationHooks hooks;
    hooks.convert = copy_as_preview;
    // Fails without moving anything, so the finished previews and manifest are still under the
    // staging name. The default clean-up must then remove them, which the empty root confirms.
    hooks.rename = [](const fs::path&, const fs::path&) {
        return std::make_error_code(std::errc::cross_device_link);
    };

    auto result = prepare_scan(selection, root, {}, hooks);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Cannot finish output gallery: Invalid cross-device link (os error 18)");
    EXPECT_TRUE(entries_of(root).empty());
}

}  // namespace
}  // namespace zorv::prep
