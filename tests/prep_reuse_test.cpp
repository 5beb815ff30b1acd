// Previews taken from earlier galleries through the record of earlier previews: what is taken,
// every way a source or an earlier preview can change, and the record's own faults.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/stop_flag.h"
#include "prep/convert.h"
#include "prep/file_state.h"
#include "prep/prep.h"
#include "prep/preview_maker.h"
#include "support/gallery_check.h"
#include "support/holding_child.h"
#include "support/jpeg_fixture.h"
#include "support/loop_mount.h"
#include "support/shoot_fixture.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"

namespace zorv::prep {
namespace {
namespace fs = std::filesystem;
using test::read_bytes;
using test::scanned;
using test::shoot_image_name;
using test::TempDir;
using Names = std::vector<std::string>;

constexpr std::int64_t kSecond = 1'000'000'000;

// An hour from now, so that every source counts as long settled.
std::int64_t an_hour_later() {
    return wall_clock_ns() + 3600 * kSecond;
}

struct Prepared {
    Result<PreparationResult> result = fail("not run");
    Names converted;  // the sources given to the converter, sorted
    std::vector<PreparationProgress> reports;
    fs::path gallery() const { return result ? fs::path(result->gallery_dir) : fs::path(); }
};

struct Options {
    fs::path record;  // empty: none
    std::function<std::int64_t()> clock = an_hour_later;
    const StopFlag* stop = nullptr;
    std::function<void(const PreparationProgress&)> on_report;
    std::function<void(PreparationHooks&)> adjust;  // other seams
};

// One preparation of `folder` into `root` with the real converter, counting its calls.
Prepared prepare(const fs::path& folder, const fs::path& root, const Options& options) {
    Prepared prepared;
    std::mutex mutex;
    PreparationHooks hooks;
    hooks.preview_record = options.record;
    hooks.wall_clock_ns = options.clock;
    hooks.convert = [&](const fs::path& source, const fs::path& destination) {
        {
            std::lock_guard lock(mutex);
            prepared.converted.push_back(source.filename());
        }
        return convert(source, destination);
    };
    if (options.adjust) options.adjust(hooks);
    const ProgressCallback report = [&](const PreparationProgress& progress) {
        prepared.reports.push_back(progress);
        if (options.on_report) options.on_report(progress);
    };
    const StopFlag never;
    prepared.result = prepare_scan(scanned(folder), root, report,
                                   options.stop != nullptr ? *options.stop : never, hooks);
    std::sort(prepared.converted.begin(), prepared.converted.end());
    return prepared;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// "manifest.json" with the gallery id and the image ids, which are new in every gallery, blanked.
std::string manifest_without_ids(const fs::path& gallery) {
    std::string text = read_bytes(gallery / "manifest.json");
    const auto manifest = nlohmann::json::parse(text);
    replace_all(text, manifest["galleryId"].get<std::string>(), "GALLERY-ID");
    for (const auto& image : manifest["images"])
        replace_all(text, image["id"].get<std::string>(), "IMAGE-ID");
    return text;
}

// Both galleries are the same apart from their ids: manifest and every preview, byte for byte.
void expect_same_gallery(const fs::path& gallery, const fs::path& fresh) {
    EXPECT_EQ(test::gallery_problem(gallery), "");
    EXPECT_EQ(manifest_without_ids(gallery), manifest_without_ids(fresh));
    const auto names = test::entries_of(fresh / "images");
    EXPECT_EQ(test::entries_of(gallery / "images"), names);
    for (const std::string& name : names) {
        EXPECT_TRUE(read_bytes(gallery / "images" / name) == read_bytes(fresh / "images" / name))
            << name << " differs from a fresh preparation's";
    }
}

struct stat stat_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path.string());
    return info;
}

std::int64_t ns(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * kSecond + time.tv_nsec;
}

// Sets the modification time; the change time becomes now, as with any change.
void set_mtime(const fs::path& path, const struct timespec& mtime) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat");
}
void set_mtime_ns(const fs::path& path, std::int64_t mtime_ns) {
    set_mtime(path,
              {static_cast<time_t>(mtime_ns / kSecond), static_cast<long>(mtime_ns % kSecond)});
}

// The same bytes with one byte of the JFIF header's density changed: still a clean JPEG of the
// same size.
std::string with_other_density(std::string jpeg) {
    if (jpeg.size() < 20 || jpeg.compare(6, 4, "JFIF") != 0) throw std::runtime_error("no JFIF");
    jpeg[15] = static_cast<char>(jpeg[15] + 1);
    return jpeg;
}

// Rewrites a file in place, keeping its inode, until its change time has moved (the file
// system's clock step may be coarse), then puts its modification time back.
void rewrite_keeping_mtime(const fs::path& path, const std::string& bytes) {
    const struct stat before = stat_of(path);
    do {
        test::write_bytes(path, bytes);
        set_mtime(path, before.st_mtim);
    } while (ns(stat_of(path).st_ctim) == ns(before.st_ctim));
    ASSERT_EQ(stat_of(path).st_ino, before.st_ino);
}

// The record read with SQLite itself.
class RecordReader {
  public:
    explicit RecordReader(const fs::path& record) {
        if (sqlite3_open_v2(record.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open the record");
    }
    ~RecordReader() { sqlite3_close_v2(db_); }

    std::string integrity() { return first_column("PRAGMA integrity_check").at(0); }
    // The gallery folders that rows point at.
    std::set<std::string> galleries() {
        const auto column = first_column("SELECT DISTINCT CAST(gallery AS TEXT) FROM previews");
        return {column.begin(), column.end()};
    }

  private:
    std::vector<std::string> first_column(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        std::vector<std::string> values;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
        sqlite3_finalize(statement);
        return values;
    }
    sqlite3* db_ = nullptr;
};

Names all_of(std::size_t count) {
    Names names;
    for (std::size_t i = 0; i < count; ++i)
        names.push_back(shoot_image_name(i));
    return names;
}

std::size_t lines_in(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Two small sources (copied as they are) and two large ones (scaled and encoded).
fs::path make_mixed_shoot(const fs::path& folder) {
    for (std::size_t i = 0; i < 4; ++i) {
        const bool large = i % 2 == 1;
        test::write_jpeg(folder / shoot_image_name(i),
                         {.width = large ? 1200u + static_cast<std::uint32_t>(i)
                                         : 40u + static_cast<std::uint32_t>(i),
                          .height = large ? 800u : 30u});
    }
    return folder;
}

TEST(PreviewReuse, SecondPreparationConvertsNothingAndMakesTheSameGallery) {
    TempDir dir;
    const fs::path folder = make_mixed_shoot(dir / "Shoot");
    const Options with_record{.record = dir / "previews.sqlite3"};

    const Prepared first = prepare(folder, dir / "prepared", with_record);
    ASSERT_TRUE(first.result) << first.result.error();
    EXPECT_EQ(first.converted, all_of(4));

    const Prepared second = prepare(folder, dir / "prepared", with_record);
    ASSERT_TRUE(second.result) << second.result.error();
    EXPECT_EQ(second.converted, Names{});
    EXPECT_NE(second.gallery(), first.gallery());
    // One report before the work and one per image, counting up.
    ASSERT_EQ(second.reports.size(), 5u);
    EXPECT_EQ(second.reports[0], (PreparationProgress{0, 4, shoot_image_name(0)}));
    std::set<std::string> reported;
    for (std::size_t i = 1; i < second.reports.size(); ++i) {
        EXPECT_EQ(second.reports[i].completed, i);
        EXPECT_EQ(second.reports[i].total, 4u);
        reported.insert(second.reports[i].filename);
    }
    EXPECT_EQ(reported.size(), 4u);

    const Prepared fresh = prepare(folder, dir / "fresh", {});
    ASSERT_TRUE(fresh.result) << fresh.result.error();
    expect_same_gallery(second.gallery(), fresh.gallery());
    // Image ids are new in every gallery.
    EXPECT_NE(read_bytes(second.gallery() / "manifest.json"),
              read_bytes(first.gallery() / "manifest.json"));
    // The record is the user's alone, like the galleries.
    EXPECT_EQ(stat_of(dir / "previews.sqlite3").st_mode & 0777, 0600u);
}

TEST(PreviewReuse, EveryChangeOfASourceIsConvertedAgain) {
    struct Case {
        const char* name;
        // Before the first preparation; returns the clock of the first preparation.
        std::function<std::int64_t(const fs::path& folder)> before_first;
        // Between the two preparations.
        std::function<void(const fs::path& source)> change;
        Names converted_again;
    };
    const fs::path kChanged = shoot_image_name(1);
    const auto long_after = [](const fs::path&) { return an_hour_later(); };
    const auto nothing = [](const fs::path&) {};
    const Case cases[] = {
        {"nothing changed", long_after, nothing, {}},
        {"rewritten in place at the same size, modification time put back",
         long_after,
         [](const fs::path& source) {
             rewrite_keeping_mtime(source, with_other_density(read_bytes(source)));
         },
         {kChanged}},
        {"rewritten at another size, modification time put back",
         long_after,
         [](const fs::path& source) {
             rewrite_keeping_mtime(source, test::make_jpeg({.width = 90, .height = 60}));
         },
         {kChanged}},
        {"touched",
         long_after,
         [](const fs::path& source) {
             set_mtime_ns(source, ns(stat_of(source).st_mtim) + kSecond);
         },
         {kChanged}},
        {"replaced by another file with the same bytes and times",
         long_after,
         [](const fs::path& source) {
             const fs::path other = source.parent_path() / "other";
             test::write_bytes(other, read_bytes(source));
             set_mtime(other, stat_of(source).st_mtim);
             fs::rename(other, source);
         },
         {kChanged}},
        {"modified less than 2 s before it was recorded",
         [&](const fs::path& folder) {
             // The others were last changed more than 11 s before the recording.
             const std::int64_t modified = wall_clock_ns() + 10 * kSecond;
             set_mtime_ns(folder / kChanged, modified);
             return modified + kSecond * 3 / 2;
         },
         nothing,
         {kChanged}},
        {"changed less than 2 s before it was recorded",
         [](const fs::path& folder) {
             std::int64_t last_change = 0;
             for (const auto& name : all_of(3)) {
                 set_mtime_ns(folder / name, wall_clock_ns() - 3600 * kSecond);
                 last_change = std::max(last_change, ns(stat_of(folder / name).st_ctim));
             }
             return last_change + kSecond * 3 / 2;
         },
         nothing, all_of(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = test::make_shoot(dir, 3);
        const fs::path record = dir / "previews.sqlite3";
        const std::int64_t first_clock = c.before_first(folder);

        const Prepared first = prepare(folder, dir / "prepared",
                                       {.record = record, .clock = [&] { return first_clock; }});
        ASSERT_TRUE(first.result) << first.result.error();
        c.change(folder / kChanged);
        const Prepared second = prepare(folder, dir / "prepared", {.record = record});
        ASSERT_TRUE(second.result) << second.result.error();

        EXPECT_EQ(second.converted, c.converted_again);
        // Small sources: each preview is its source's bytes as they are now.
        for (const auto& name : all_of(3)) {
            EXPECT_TRUE(read_bytes(second.gallery() / "images" / name) == read_bytes(folder / name))
                << name;
        }
        const Prepared fresh = prepare(folder, dir / "fresh", {});
        ASSERT_TRUE(fresh.result) << fresh.result.error();
        EXPECT_EQ(manifest_without_ids(second.gallery()), manifest_without_ids(fresh.gallery()));
    }
}

TEST(PreviewReuse, AnEarlierGalleryDeletedOrEditedByHandIsNotUsed) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& gallery)> change;
        Names converted_again;
    };
    const Case cases[] = {
        {"gallery deleted", [](const fs::path& gallery) { fs::remove_all(gallery); }, all_of(4)},
        {"a large image's preview rewritten, modification time put back",
         [](const fs::path& gallery) {
             const fs::path preview = gallery / "images" / shoot_image_name(1);
             rewrite_keeping_mtime(preview, with_other_density(read_bytes(preview)));
         },
         {shoot_image_name(1)}},
        {"a small image's preview replaced",
         [](const fs::path& gallery) {
             const fs::path preview = gallery / "images" / shoot_image_name(2);
             test::write_bytes(gallery / "other", read_bytes(preview));
             fs::rename(gallery / "other", preview);
         },
         {shoot_image_name(2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = make_mixed_shoot(dir / "Shoot");
        const fs::path record = dir / "previews.sqlite3";
        const Prepared first = prepare(folder, dir / "prepared", {.record = record});
        ASSERT_TRUE(first.result) << first.result.error();

        c.change(first.gallery());
        const Prepared second = prepare(folder, dir / "prepared", {.record = record});
        ASSERT_TRUE(second.result) << second.result.error();
        EXPECT_EQ(second.converted, c.converted_again);
        const Prepared fresh = prepare(folder, dir / "fresh", {});
        ASSERT_TRUE(fresh.result) << fresh.result.error();
        expect_same_gallery(second.gallery(), fresh.gallery());
        // A gallery that is gone takes its rows with it.
        const std::set<std::string> noted = RecordReader(record).galleries();
        EXPECT_EQ(noted.count(first.gallery()), fs::exists(first.gallery()) ? 1u : 0u);
        EXPECT_EQ(noted.count(second.gallery()), 1u);
    }
}

// The second source has the first one's name, size and modification time: only the file itself
// (its device and inode) and its change time tell them apart.
TEST(PreviewReuse, SameNamesInOtherFoldersAreOtherSources) {
    TempDir dir;
    const fs::path record = dir / "previews.sqlite3";
    const fs::path a = dir / "A" / "IMG_01.jpg", b = dir / "B" / "IMG_01.jpg";
    test::write_jpeg(a, {.width = 60, .height = 40});
    test::write_bytes(b, with_other_density(read_bytes(a)));
    set_mtime(b, stat_of(a).st_mtim);

    ASSERT_TRUE(prepare(a.parent_path(), dir / "prepared", {.record = record}).result);
    const Prepared from_b = prepare(b.parent_path(), dir / "prepared", {.record = record});
    ASSERT_TRUE(from_b.result) << from_b.result.error();
    EXPECT_EQ(from_b.converted, Names{"IMG_01.jpg"});
    EXPECT_TRUE(read_bytes(from_b.gallery() / "images" / "IMG_01.jpg") == read_bytes(b));

    const Prepared again = prepare(a.parent_path(), dir / "prepared", {.record = record});
    ASSERT_TRUE(again.result) << again.result.error();
    EXPECT_EQ(again.converted, Names{});
    EXPECT_TRUE(read_bytes(again.gallery() / "images" / "IMG_01.jpg") == read_bytes(a));
}

// What is noted is each preview as the finished gallery holds it: a change time moved since it
// was placed (as a second link to the same file moves it) is taken; a preview whose bytes
// changed is not noted at all.
TEST(PreviewReuse, EachPreviewIsNotedAsTheFinishedGalleryHoldsIt) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& preview)> after_rename;
        Names converted_next;
    };
    const Case cases[] = {
        {"change time moved",
         [](const fs::path& preview) { ASSERT_EQ(::chmod(preview.c_str(), 0600), 0); },
         {}},
        {"rewritten",
         [](const fs::path& preview) {
             test::write_bytes(preview, with_other_density(read_bytes(preview)));
         },
         {shoot_image_name(1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = test::make_shoot(dir, 3);
        const fs::path root = dir / "prepared", record = dir / "previews.sqlite3";
        const Prepared changed = prepare(
            folder, root, {.record = record, .adjust = [&](PreparationHooks& hooks) {
                               hooks.rename = [&](const fs::path& from, const fs::path& to) {
                                   std::error_code error;
                                   fs::rename(from, to, error);
                                   c.after_rename(to / "images" / shoot_image_name(1));
                                   return error;
                               };
                           }});
        ASSERT_TRUE(changed.result) << changed.result.error();
        const Prepared next = prepare(folder, root, {.record = record});
        ASSERT_TRUE(next.result) << next.result.error();
        EXPECT_EQ(next.converted, c.converted_next);
    }
}

// The process is killed after the gallery has its final name and before the record is written.
TEST(PreviewReuse, KilledBetweenTheRenameAndTheRecord) {
    TempDir dir;
    const fs::path folder = make_mixed_shoot(dir / "Shoot");
    const fs::path root = dir / "prepared", record = dir / "previews.sqlite3";
    const Prepared first = prepare(folder, root, {.record = record});
    ASSERT_TRUE(first.result) << first.result.error();

    int renamed[2];
    ASSERT_EQ(::pipe(renamed), 0);
    std::cout.flush();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(renamed[0]);
        PreparationHooks hooks;
        hooks.preview_record = record;
        hooks.wall_clock_ns = an_hour_later;
        hooks.rename = [&](const fs::path& from, const fs::path& to) {
            std::error_code error;
            if (::rename(from.c_str(), to.c_str()) != 0) error = {errno, std::generic_category()};
            if (::write(renamed[1], "r", 1) != 1) ::_exit(2);
            for (;;)
                ::pause();
            return error;
        };
        (void)prepare_scan(scanned(folder), root, {}, hooks);
        ::_exit(1);
    }
    ASSERT_GT(child, 0);
    ::close(renamed[1]);
    char signal_byte = 0;
    const bool reached = ::read(renamed[0], &signal_byte, 1) == 1;
    ::close(renamed[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(reached);
    ASSERT_TRUE(WIFSIGNALED(status));

    // The killed preparation's gallery is whole, and nothing in the record points at it.
    const auto galleries = test::entries_of(root);
    ASSERT_EQ(galleries.size(), 2u);
    for (const auto& name : galleries)
        EXPECT_EQ(test::gallery_problem(root / name), "");
    {
        RecordReader reader(record);
        EXPECT_EQ(reader.integrity(), "ok");
        EXPECT_EQ(reader.galleries(), std::set<std::string>{first.gallery()});
    }

    const Prepared after = prepare(folder, root, {.record = record});
    ASSERT_TRUE(after.result) << after.result.error();
    expect_same_gallery(after.gallery(), first.gallery());
    const Prepared again = prepare(folder, root, {.record = record});
    ASSERT_TRUE(again.result) << again.result.error();
    EXPECT_EQ(again.converted, Names{});
    EXPECT_EQ(RecordReader(record).integrity(), "ok");
}

TEST(PreviewReuse, ADamagedRecordIsSetAsideAndStartedAfresh) {
    TempDir dir;
    const fs::path folder = test::make_shoot(dir, 3);
    const fs::path record = dir / "previews.sqlite3";
    std::string garbage;
    for (int i = 0; i < 4096; ++i)
        garbage += static_cast<char>((i * 131 + 7) % 251);
    test::write_bytes(record, garbage);

    testing::internal::CaptureStderr();
    const Prepared first = prepare(folder, dir / "prepared", {.record = record});
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first.result) << first.result.error();
    EXPECT_EQ(first.converted, all_of(3));
    EXPECT_EQ(lines_in(said), 1u) << said;
    EXPECT_NE(said.find("set aside as " + record.string() + ".corrupt"), std::string::npos) << said;
    EXPECT_TRUE(read_bytes(record.string() + ".corrupt") == garbage);

    testing::internal::CaptureStderr();
    const Prepared second = prepare(folder, dir / "prepared", {.record = record});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(second.result) << second.result.error();
    EXPECT_EQ(second.converted, Names{});
}

TEST(PreviewReuse, ARecordThatCannotBeUsedOnlyMeansConverting) {
    struct Case {
        const char* name;
        // Prepares the fault after a first preparation; what it returns lives until the end.
        std::function<std::shared_ptr<void>(const TempDir& dir, const fs::path& record)> fault;
        std::string said;  // part of the one line on standard error
    };
    const Case cases[] = {
        {"a folder where the record should be",
         [](const TempDir&, const fs::path& record) {
             fs::remove(record);
             fs::create_directory(record);
             return nullptr;
         },
         "(Is a directory (os error 21))"},
        {"another process holds its write lock",
         [](const TempDir&, const fs::path& record) {
             auto writer = std::make_shared<test::HoldingChild>([&] {
                 sqlite3* db = nullptr;
                 return sqlite3_open_v2(record.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
                            SQLITE_OK &&
                        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
             });
             EXPECT_TRUE(writer->took());
             return writer;
         },
         "(database is locked); this gallery is not noted in it."},
        {"its disk is full",
         [](const TempDir& dir, const fs::path&) {
             test::fill_file_system(dir / "disk" / "filler");
             return nullptr;
         },
         // What fails first (the log's index or a write) is SQLite's affair.
         "The record of earlier previews "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test::ScopedTmpfs disk(dir / "disk", 1 << 20);
        if (!disk.ok()) GTEST_SKIP() << disk.error();
        const fs::path folder = test::make_shoot(dir, 3);
        const fs::path record = dir / "disk" / "previews.sqlite3";
        ASSERT_TRUE(prepare(folder, dir / "prepared", {.record = record}).result);

        const auto fault = c.fault(dir, record);
        testing::internal::CaptureStderr();
        const Prepared prepared = prepare(folder, dir / "prepared", {.record = record});
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(prepared.result) << prepared.result.error();
        EXPECT_EQ(test::gallery_problem(prepared.gallery()), "");
        EXPECT_EQ(lines_in(said), 1u) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

// One worker; the first image, touched since, is converted and requests the stop: none of the
// images after it, all unchanged, is placed.
TEST(PreviewReuse, NoPreviewIsTakenAfterTheStop) {
    TempDir dir;
    const fs::path folder = test::make_shoot(dir, 8);
    const fs::path root = dir / "prepared", record = dir / "previews.sqlite3";
    const Prepared first = prepare(folder, root, {.record = record});
    ASSERT_TRUE(first.result) << first.result.error();
    set_mtime_ns(folder / shoot_image_name(0),
                 ns(stat_of(folder / shoot_image_name(0)).st_mtim) + kSecond);

    StopFlag stop;
    std::size_t placed_at_clean_up = 0;
    const Prepared stopped =
        prepare(folder, root,
                {.record = record, .stop = &stop, .adjust = [&](PreparationHooks& hooks) {
                     hooks.processors = [] { return std::optional<std::size_t>(1); };
                     hooks.convert = [&stop, convert = hooks.convert](const fs::path& source,
                                                                      const fs::path& destination) {
                         stop.request();
                         return convert(source, destination);
                     };
                     hooks.remove_all = [&](const fs::path& staging) {
                         placed_at_clean_up = test::entries_of(staging / "images").size();
                         std::error_code error;
                         fs::remove_all(staging, error);
                         return error;
                     };
                 }});
    ASSERT_FALSE(stopped.result);
    EXPECT_EQ(stopped.result.error(), kStoppedMessage);
    EXPECT_EQ(stopped.converted, Names{shoot_image_name(0)});
    EXPECT_EQ(placed_at_clean_up, 1u);
    EXPECT_EQ(test::entries_of(root), Names{first.gallery().filename()});
    EXPECT_EQ(RecordReader(record).galleries(), std::set<std::string>{first.gallery()});
}

// A first gallery on another file system: no clone, no link, so its previews are copied.
TEST(PreviewReuse, PreviewsOnAnotherFileSystemAreCopied) {
    TempDir dir;
    test::ScopedTmpfs disk(dir / "disk", 16 << 20);
    if (!disk.ok()) GTEST_SKIP() << disk.error();
    const fs::path folder = make_mixed_shoot(dir / "Shoot");
    const fs::path record = dir / "previews.sqlite3";
    const Prepared first = prepare(folder, dir / "disk" / "prepared", {.record = record});
    ASSERT_TRUE(first.result) << first.result.error();

    const Prepared second = prepare(folder, dir / "prepared", {.record = record});
    ASSERT_TRUE(second.result) << second.result.error();
    EXPECT_EQ(second.converted, Names{});
    expect_same_gallery(second.gallery(), first.gallery());
    for (const auto& name : all_of(4)) {
        EXPECT_EQ(stat_of(second.gallery() / "images" / name).st_mode & 0777, 0600u);
    }
}

// Two disks written from two folders that hold a photo of the same name, size and times, mounted
// one after the other on the same loop device and mount point: the same device, inode, size and
// times, yet another photo. Only the volume's own identity tells them apart.
TEST(PreviewReuse, APhotoFromAnotherDiskOnTheSameDeviceIsConverted) {
    TempDir dir;
    const fs::path a = dir / "A" / "Shoot" / "IMG_01.jpg", b = dir / "B" / "Shoot" / "IMG_01.jpg";
    test::write_jpeg(a, {.width = 60, .height = 40});
    test::write_bytes(b, with_other_density(read_bytes(a)));
    // The disks take both times from the files in whole seconds.
    do {
        set_mtime(a, {1'600'000'000, 0});
        set_mtime(b, {1'600'000'000, 0});
    } while (stat_of(a).st_ctim.tv_sec != stat_of(b).st_ctim.tv_sec);
    const fs::path disk = dir / "disk", shoot = disk / "Shoot", root = dir / "prepared";
    const fs::path record = dir / "previews.sqlite3";
    // Both disks are made first, so that the device is free for the shortest time.
    for (const std::string name : {"A", "B"}) {
        const std::string why =
            test::make_image(dir / (name + ".img"), 8 << 20, {"mkfs.ext4", "-q", "-d", dir / name});
        if (!why.empty()) GTEST_SKIP() << why;
    }

    std::string loop_device;
    FileState on_a;
    Prepared from_a;
    {
        test::ScopedLoopMount mounted(dir / "A.img", disk);
        if (!mounted.ok()) GTEST_SKIP() << mounted.error();
        const struct stat info = stat_of(shoot / "IMG_01.jpg");
        on_a = file_state(info);
        loop_device = test::loop_device_of(info.st_dev);
        from_a = prepare(shoot, root, {.record = record});
    }
    ASSERT_TRUE(from_a.result) << from_a.result.error();
    EXPECT_EQ(from_a.converted, Names{"IMG_01.jpg"});
    ASSERT_NE(loop_device, "");

    test::ScopedLoopMount mounted(dir / "B.img", disk, {"-o", "loop=" + loop_device});
    ASSERT_TRUE(mounted.ok()) << mounted.error();
    ASSERT_EQ(file_state(stat_of(shoot / "IMG_01.jpg")), on_a) << "the disks must show one file";
    const Prepared from_b = prepare(shoot, root, {.record = record});
    ASSERT_TRUE(from_b.result) << from_b.result.error();
    EXPECT_EQ(from_b.converted, Names{"IMG_01.jpg"});
    const fs::path preview = from_b.gallery() / "images" / "IMG_01.jpg";
    EXPECT_TRUE(read_bytes(preview) == read_bytes(b));
    EXPECT_NE(stat_of(preview).st_ino, stat_of(from_a.gallery() / "images" / "IMG_01.jpg").st_ino);

    // The disk that is in is noted like any other.
    const Prepared again = prepare(shoot, root, {.record = record});
    ASSERT_TRUE(again.result) << again.result.error();
    EXPECT_EQ(again.converted, Names{});
}

// FAT and exFAT keep no change time and two-second stamps; on Linux, exFAT is often read
// through FUSE, whose times are its program's: photos on such a disk are converted every time,
// none is taken from the earlier gallery.
TEST(PreviewReuse, PhotosOnAFatDiskAreConvertedEveryTime) {
    struct Case {
        const char* name;
        std::vector<std::string> mkfs, mount_options;
    };
    const Case cases[] = {
        {"FAT", {"mkfs.vfat"}, {"-o", "loop"}},
        {"exFAT through FUSE", {"mkfs.exfat"}, {"-o", "loop", "-t", "exfat-fuse"}},
    };
    std::string skipped;
    std::size_t ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test::ScopedLoopMount disk(dir / "disk.img", dir / "disk", 16 << 20, c.mkfs,
                                   c.mount_options);
        if (!disk.ok()) {
            skipped += std::string(c.name) + ": " + disk.error() + "; ";
            continue;
        }
        ++ran;
        const fs::path folder = make_mixed_shoot(dir / "disk" / "Shoot");
        const Options with_record{.record = dir / "previews.sqlite3"};
        const Prepared first = prepare(folder, dir / "prepared", with_record);
        ASSERT_TRUE(first.result) << first.result.error();
        EXPECT_EQ(first.converted, all_of(4));

        const Prepared second = prepare(folder, dir / "prepared", with_record);
        ASSERT_TRUE(second.result) << second.result.error();
        EXPECT_EQ(second.converted, all_of(4));
        for (const auto& name : all_of(4)) {
            const struct stat preview = stat_of(second.gallery() / "images" / name);
            EXPECT_EQ(preview.st_nlink, 1u) << name;
            EXPECT_NE(preview.st_ino, stat_of(first.gallery() / "images" / name).st_ino) << name;
        }
        expect_same_gallery(second.gallery(), first.gallery());
    }
    if (ran == 0) GTEST_SKIP() << skipped;
    if (!skipped.empty()) std::cout << "Not possible here: " << skipped << "\n";
}

// A record that an earlier version wrote, whose rows do not know the sources' volumes: they are
// never used, and the file itself goes on (it is not damaged, so not set aside).
TEST(PreviewReuse, ARecordWithoutVolumesIsStartedAfreshNotSetAside) {
    TempDir dir;
    const fs::path folder = test::make_shoot(dir, 3);
    const fs::path record = dir / "previews.sqlite3";
    ASSERT_TRUE(prepare(folder, dir / "prepared", {.record = record}).result);
    {
        // The same rows as that version kept them.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(record.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        const int written = sqlite3_exec(db, R"sql(
            CREATE TABLE earlier AS SELECT source_device, source_inode, source_size,
                source_mtime_ns, source_ctime_ns, conversion, gallery, name, preview_device,
                preview_inode, preview_size, preview_mtime_ns, preview_ctime_ns, width, height
                FROM previews;
            DROP TABLE previews;
            ALTER TABLE earlier RENAME TO previews;
            PRAGMA user_version = 1;)sql",
                                         nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
        ASSERT_EQ(written, SQLITE_OK);
    }

    testing::internal::CaptureStderr();
    const Prepared second = prepare(folder, dir / "prepared", {.record = record});
    const Prepared third = prepare(folder, dir / "prepared", {.record = record});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(second.result) << second.result.error();
    ASSERT_TRUE(third.result) << third.result.error();
    EXPECT_EQ(second.converted, all_of(3));
    EXPECT_EQ(third.converted, Names{});
    EXPECT_FALSE(fs::exists(record.string() + ".corrupt"));
}

// Whether the file's first extent is shared with another file (a clone's), as FIEMAP tells.
bool first_extent_shared(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A fiemap with room for one extent after it.
    std::vector<std::uint64_t> buffer((sizeof(fiemap) + sizeof(fiemap_extent)) / 8 + 1, 0);
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 1;
    const bool mapped = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    ::close(fd);
    return mapped && map->fm_mapped_extents == 1 &&
           (map->fm_extents[0].fe_flags & FIEMAP_EXTENT_SHARED) != 0;
}

// XFS clones: the second gallery's previews are files of their own sharing the first's blocks.
TEST(PreviewReuse, OnACopyOnWriteFileSystemPreviewsAreCloned) {
    TempDir dir;
    test::ScopedLoopMount xfs(dir / "xfs.img", dir / "xfs", std::size_t{320} << 20,
                              {"mkfs.xfs", "-q"});
    if (!xfs.ok()) GTEST_SKIP() << xfs.error();
    const fs::path folder = make_mixed_shoot(dir / "Shoot");
    const fs::path root = dir / "xfs" / "prepared", record = dir / "xfs" / "previews.sqlite3";
    const Prepared first = prepare(folder, root, {.record = record});
    ASSERT_TRUE(first.result) << first.result.error();

    const Prepared second = prepare(folder, root, {.record = record});
    ASSERT_TRUE(second.result) << second.result.error();
    EXPECT_EQ(second.converted, Names{});
    expect_same_gallery(second.gallery(), first.gallery());
    for (const auto& name : all_of(4)) {
        const fs::path preview = second.gallery() / "images" / name;
        EXPECT_NE(stat_of(preview).st_ino, stat_of(first.gallery() / "images" / name).st_ino);
        EXPECT_EQ(stat_of(preview).st_mode & 0777, 0600u) << name;
        EXPECT_TRUE(first_extent_shared(preview)) << name;
    }
    // And a third from the clones.
    const Prepared third = prepare(folder, root, {.record = record});
    ASSERT_TRUE(third.result) << third.result.error();
    EXPECT_EQ(third.converted, Names{});
}

TEST(FileSystemTimes, FatExfatNetworkSharesAndFuseAreNotTrusted) {
    struct LinuxCase {
        const char* name;
        std::int64_t f_type;
        bool keeps_times;
    };
    const LinuxCase linux_cases[] = {
        {"ext4", 0xEF53, true},
        {"xfs", 0x58465342, true},
        {"btrfs", 0x9123683E, true},
        {"tmpfs", 0x01021994, true},
        {"vfat", 0x4d44, false},
        {"exfat", 0x2011BAB0, false},
        {"nfs", 0x6969, false},
        {"smb", 0x517B, false},
        {"cifs", 0xFF534D42, false},
        {"cifs, sign-extended", static_cast<std::int32_t>(0xFF534D42), false},
        {"smb2", 0xFE534D42, false},
        {"fuse (sshfs)", 0x65735546, false},
        {"9p", 0x01021997, false},
    };
    for (const LinuxCase& c : linux_cases) {
        EXPECT_EQ(linux_file_system_keeps_times(c.f_type), c.keeps_times) << c.name;
    }
    struct MacCase {
        const char* name;
        bool local;
        bool keeps_times;
    };
    const MacCase mac_cases[] = {
        {"apfs", true, true},    {"hfs", true, true},      {"msdos", true, false},
        {"exfat", true, false},  {"smbfs", false, false},  {"nfs", false, false},
        {"afpfs", false, false}, {"macfuse", true, false}, {"osxfuse", true, false},
    };
    for (const MacCase& c : mac_cases) {
        EXPECT_EQ(mac_file_system_keeps_times(c.name, c.local), c.keeps_times) << c.name;
    }
}

}  // namespace
}  // namespace zorv::prep
