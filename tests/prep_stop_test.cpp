// Stopping a preparation: before it starts, between images (through the converter seam), and
// in the middle of a real decode (a read trap requests the stop while the decoder is halfway
// through the file).
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bridge/portable_thumbnail.h"
#include "common/file_io.h"
#include "common/stop_flag.h"
#include "image/jpeg_decode.h"
#include "prep/convert.h"
#include "prep/prep.h"
#include "support/gallery_check.h"
#include "support/jpeg_fixture.h"
#include "support/permission_trap.h"
#include "support/read_trap.h"
#include "support/shoot_fixture.h"
#include "support/temp_dir.h"

namespace zorv::prep {
namespace {
namespace fs = std::filesystem;
using test::copy_as_preview;
using test::entries_of;
using test::make_shoot;
using test::scanned;
using test::TempDir;

TEST(PrepareStop, RequestedBeforeTheCallCreatesNothing) {
    TempDir dir;
    const fs::path folder = make_shoot(dir, 3);
    struct Case {
        const char* name;
        std::function<Result<PreparationResult>(const fs::path& root, const ProgressCallback&,
                                                const StopFlag&, int& conversions)>
            prepare;
    };
    const Case cases[] = {
        {"prepare_selection",
         [&](const fs::path& root, const ProgressCallback& progress, const StopFlag& stop, int&) {
             return prepare_selection({folder}, root, progress, stop);
         }},
        {"prepare_scan",
         [&](const fs::path& root, const ProgressCallback& progress, const StopFlag& stop,
             int& conversions) {
             PreparationHooks hooks;
             hooks.convert = [&](const fs::path& source, const fs::path& destination) {
                 ++conversions;
                 return copy_as_preview(source, destination);
             };
             return prepare_scan(scanned(folder), root, progress, stop, hooks);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = dir / "prepared";
        StopFlag stop;
        stop.request();
        int reports = 0, conversions = 0;
        const auto result = c.prepare(
            root, [&](const PreparationProgress&) { ++reports; }, stop, conversions);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), kStoppedMessage);
        EXPECT_FALSE(fs::exists(root));
        EXPECT_EQ(reports, 0);
        EXPECT_EQ(conversions, 0);
    }
}

// The stop comes from inside a conversion; every conversion records that it started, so a
// conversion started after the stop would be counted.
TEST(PrepareStop, NoImageStartsConvertingAfterTheStop) {
    struct Case {
        const char* name;
        std::size_t workers;
        std::size_t stop_at;  // the conversion that requests the stop (1-based)
        bool earlier_wait;    // conversions before it wait for the stop (all run at once)
        std::size_t flushed;  // previews flushed: those finished before the stop
    };
    const Case cases[] = {
        {"one worker, the third image stops", 1, 3, false, 2},
        {"three workers, stopped with three under way", 3, 3, true, 0},
    };
    constexpr std::size_t kImages = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto selection = scanned(make_shoot(dir, kImages));
        const fs::path root = dir / "prepared";
        StopFlag stop;
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> started, flushed;
        std::size_t reported = 0;
        bool manifest_at_clean_up = true;
        const ProgressCallback on_progress = [&](const PreparationProgress& p) {
            std::lock_guard lock(mutex);
            reported = p.completed;
            changed.notify_all();
        };

        PreparationHooks hooks;
        hooks.processors = [&] { return std::optional<std::size_t>(c.workers); };
        hooks.convert = [&](const fs::path& source, const fs::path& destination) {
            std::unique_lock lock(mutex);
            started.push_back(source.filename());
            if (started.size() == c.stop_at) {
                // The images finished before are collected (and flushed) first.
                changed.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return reported >= c.flushed; });
                stop.request();
                changed.notify_all();
            } else if (c.earlier_wait) {
                changed.wait_for(lock, std::chrono::seconds(20), [&] { return stop.requested(); });
            }
            lock.unlock();
            return copy_as_preview(source, destination);
        };
        hooks.sync_file = [&](const fs::path& preview) -> Result<Unit> {
            flushed.push_back(preview.filename());
            return Unit{};
        };
        hooks.remove_all = [&](const fs::path& staging) {
            manifest_at_clean_up = fs::exists(staging / "manifest.json");
            std::error_code error;
            fs::remove_all(staging, error);
            return error;
        };
        const auto result = prepare_scan(selection, root, on_progress, stop, hooks);

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), kStoppedMessage);
        EXPECT_EQ(started.size(), c.stop_at);
        EXPECT_EQ(flushed.size(), c.flushed);
        for (std::size_t i = 0; i < flushed.size(); ++i)
            EXPECT_EQ(flushed[i], test::shoot_image_name(i));
        EXPECT_FALSE(manifest_at_clean_up);
        EXPECT_TRUE(entries_of(root).empty());  // neither staging nor gallery
    }
}

TEST(PrepareStop, StagingThatCannotBeRemovedIsNamedInTheMessage) {
    TempDir dir;
    const auto selection = scanned(make_shoot(dir, 4));
    const fs::path root = dir / "prepared";
    StopFlag stop;
    PreparationHooks hooks;
    hooks.convert = [&](const fs::path& source, const fs::path& destination) {
        stop.request();
        return copy_as_preview(source, destination);
    };
    hooks.remove_all = [](const fs::path&) {
        return std::make_error_code(std::errc::device_or_resource_busy);
    };

    const auto result = prepare_scan(selection, root, {}, stop, hooks);
    ASSERT_FALSE(result);
    const auto entries = entries_of(root);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].rfind(".partial-", 0), 0u);
    EXPECT_EQ(result.error(), std::string(kStoppedMessage) + "; incomplete output remains at " +
                                  (root / entries[0]).string() +
                                  ": Device or resource busy (os error 16)");
}

// The stop comes while the manifest is being written: the gallery is still given up, not named.
TEST(PrepareStop, AStopDuringTheManifestsWriteLeavesNoGallery) {
    TempDir dir;
    const auto selection = scanned(make_shoot(dir, 3));
    const fs::path root = dir / "prepared";
    StopFlag stop;
    std::unique_ptr<test::PermissionTrap> manifest_opened;
    std::string trap_error;
    const auto on_progress = [&](const PreparationProgress& progress) {
        if (progress.completed != 0) return;
        // The staging folder exists from the first report on; its one file is the manifest.
        for (const auto& entry : fs::directory_iterator(root)) {
            manifest_opened = std::make_unique<test::PermissionTrap>(
                entry.path(), test::TrapOn::OpenInFolder, [&] { stop.request(); });
            if (!manifest_opened->ok()) trap_error = manifest_opened->error();
        }
    };
    PreparationHooks hooks;
    hooks.convert = copy_as_preview;
    const auto result = prepare_scan(selection, root, on_progress, stop, hooks);
    manifest_opened.reset();
    if (!trap_error.empty()) GTEST_SKIP() << trap_error;
    ASSERT_TRUE(stop.requested()) << "the manifest was never opened";
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kStoppedMessage);
    EXPECT_TRUE(entries_of(root).empty());
}

// One preparation is stopped while another, started without a flag, runs at the same time and
// converts every one of its images after that stop.
TEST(PrepareStop, AStopBelongsToItsOwnPreparation) {
    TempDir dir;
    const auto stopped_selection = scanned(make_shoot(dir, 4, "Stopped"));
    const fs::path other_folder = make_shoot(dir, 6, "Other");
    std::mutex mutex;
    std::condition_variable changed;
    bool other_started = false, stop_requested = false;

    StopFlag stop;
    PreparationHooks hooks;
    hooks.convert = [&](const fs::path& source, const fs::path& destination) {
        {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return other_started; });
            stop.request();
            stop_requested = true;
        }
        changed.notify_all();
        return copy_as_preview(source, destination);
    };
    auto stopped = std::async(std::launch::async, [&] {
        return prepare_scan(stopped_selection, dir / "prepared", {}, stop, hooks);
    });

    std::size_t other_reports = 0;
    // The first report comes before the other preparation converts anything: it waits there
    // until the first one has been stopped.
    const auto other = prepare_selection({other_folder}, dir / "prepared", [&](const auto& p) {
        ++other_reports;
        if (p.completed != 0) return;
        std::unique_lock lock(mutex);
        other_started = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return stop_requested; });
    });

    const auto stopped_result = stopped.get();
    ASSERT_FALSE(stopped_result);
    EXPECT_EQ(stopped_result.error(), kStoppedMessage);
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(other->image_count, 6u);
    EXPECT_EQ(other_reports, 7u);
    EXPECT_EQ(test::gallery_problem(other->gallery_dir), "");
    EXPECT_EQ(entries_of(dir / "prepared"),
              std::vector<std::string>{fs::path(other->gallery_dir).filename()});
}

// --- in the middle of a real decode ---

// What a route did with its source.
enum class Ended { Finished, Stopped };

struct Route {
    const char* name;
    // Runs the route on `source`, writing under `out` (a folder of its own), and says how it
    // ended; any other outcome is a test failure, reported here.
    std::function<std::optional<Ended>(const fs::path& source, const fs::path& out,
                                       const StopFlag& stop)>
        run;
};

std::optional<Ended> decode_route(const fs::path& source, const StopFlag& stop, bool rgb) {
    // A small read buffer: many reads, so the trap can stop the decode well inside the file.
    auto file = image::InputFile::open(source, 4096);
    if (!file) {
        ADD_FAILURE() << file.error();
        return std::nullopt;
    }
    image::JpegDecodeOptions options;
    if (rgb) {
        options.rgb = true;
        options.min_long_edge_if_too_large = 1000;
    } else {
        options.min_long_edge = 1000;
    }
    options.stop = &stop;
    const auto decoded = image::decode_jpeg(*file, options);
    if (decoded) return Ended::Finished;
    if (decoded.error().stage == image::JpegFailure::Stage::Stopped &&
        decoded.error().message == image::kDecodeStoppedMessage) {
        return Ended::Stopped;
    }
    ADD_FAILURE() << decoded.error().message;
    return std::nullopt;
}

// A conversion ends as stopped only when it also left no preview behind.
std::optional<Ended> conversion_ended(const Result<PixelSize>& converted, const fs::path& preview) {
    if (converted && fs::exists(preview)) return Ended::Finished;
    if (!converted && converted.error() == image::kDecodeStoppedMessage && !fs::exists(preview)) {
        return Ended::Stopped;
    }
    ADD_FAILURE() << (converted ? "no preview" : converted.error());
    return std::nullopt;
}

const Route kRoutes[] = {
    {"decode to scaled planes",
     [](const fs::path& source, const fs::path&, const StopFlag& stop) {
         return decode_route(source, stop, false);
     }},
    {"decode to full-size RGB",
     [](const fs::path& source, const fs::path&, const StopFlag& stop) {
         return decode_route(source, stop, true);
     }},
    {"portable thumbnail bridge",
     [](const fs::path& source, const fs::path& out, const StopFlag& stop) -> std::optional<Ended> {
         image::MemoryBudget budget(image::kDecodeBudgetBytes);
         std::int32_t width = 0, height = 0;
         const fs::path preview = out / "preview.jpg";
         const auto code = bridge::portable_thumbnail(source.c_str(), preview.c_str(), 1000, &width,
                                                      &height, 0.62, budget, &stop);
         if (code == 0 && fs::exists(preview)) return Ended::Finished;
         if (code == 4 && !fs::exists(preview)) return Ended::Stopped;
         ADD_FAILURE() << "bridge code " << code;
         return std::nullopt;
     }},
    {"convert_portable",
     [](const fs::path& source, const fs::path& out, const StopFlag& stop) {
         image::MemoryBudget budget(image::kDecodeBudgetBytes);
         return conversion_ended(convert_portable(source, out / "preview.jpg", budget, &stop),
                                 out / "preview.jpg");
     }},
    // The bridge is stopped, and its fallback must not decode the file again.
    {"convert",
     [](const fs::path& source, const fs::path& out, const StopFlag& stop) {
         image::MemoryBudget budget(image::kDecodeBudgetBytes);
         return conversion_ended(convert(source, out / "preview.jpg", budget, &stop),
                                 out / "preview.jpg");
     }},
    // The default converter of a preparation gets the preparation's flag; the small image
    // queued behind the large one is never converted, and nothing is left in the root.
    {"prepare_scan",
     [](const fs::path& source, const fs::path& out, const StopFlag& stop) -> std::optional<Ended> {
         const fs::path folder = out / "Shoot";
         fs::create_directories(folder);
         fs::create_hard_link(source, folder / "IMG_01.jpg");
         test::write_jpeg(folder / "IMG_02.jpg", {.width = 64, .height = 48});
         PreparationHooks hooks;
         hooks.processors = [] { return std::optional<std::size_t>(1); };
         const fs::path root = out / "prepared";
         const auto result = prepare_scan(scanned(folder), root, {}, stop, hooks);
         if (result && test::gallery_problem(result->gallery_dir).empty()) return Ended::Finished;
         if (!result && result.error() == kStoppedMessage && entries_of(root).empty()) {
             return Ended::Stopped;
         }
         ADD_FAILURE() << (result ? test::gallery_problem(result->gallery_dir) : result.error());
         return std::nullopt;
     }},
};

// A large photograph-like picture: fine detail everywhere, so its scans carry real data.
std::string large_jpeg(bool progressive) {
    return test::make_jpeg({.width = 2400,
                            .height = 1600,
                            .quality = 92,
                            .progressive = progressive,
                            .pattern = [](std::uint32_t x, std::uint32_t y) {
                                const std::uint32_t h = (x * 2654435761u) ^ (y * 40503u);
                                return test::Rgb{static_cast<std::uint8_t>(x / 10 + (h & 31)),
                                                 static_cast<std::uint8_t>(y / 7 + (h >> 8 & 31)),
                                                 static_cast<std::uint8_t>(h >> 16 & 127)};
                            }});
}

// Each route runs twice on the same file: once to the end, counting the file's reads, and once
// with the stop requested at half that count. The stopped run must end without having read the
// rest of the file (a route that ran on, or decoded again, would read it all).
TEST(StopDuringADecode, EveryRouteEndsMidwayAndLeavesNothing) {
    struct Source {
        const char* name;
        std::string bytes;
    };
    const Source sources[] = {{"progressive", large_jpeg(true)}, {"baseline", large_jpeg(false)}};
    for (const Source& s : sources) {
        for (const Route& route : kRoutes) {
            SCOPED_TRACE(std::string(s.name) + ", " + route.name);
            TempDir dir;
            const fs::path source = dir / "large.jpg";
            test::write_bytes(source, s.bytes);

            std::size_t whole = 0;
            {
                fs::create_directory(dir / "whole");
                const StopFlag never;
                test::ReadTrap counter(source, 0, {});
                if (!counter.ok()) GTEST_SKIP() << counter.error();
                ASSERT_EQ(route.run(source, dir / "whole", never), Ended::Finished);
                whole = counter.reads();
            }
            ASSERT_GE(whole, 8u);

            fs::create_directory(dir / "stopped");
            StopFlag stop;
            test::ReadTrap trap(source, whole / 2, [&] { stop.request(); });
            ASSERT_TRUE(trap.ok()) << trap.error();
            EXPECT_EQ(route.run(source, dir / "stopped", stop), Ended::Stopped);
            EXPECT_TRUE(trap.fired());
            EXPECT_LT(trap.reads(), whole) << "read all " << whole << " parts of the file";
        }
    }
}

}  // namespace
}  // namespace zorv::prep
