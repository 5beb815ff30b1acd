// A selection of paths becomes a finished gallery folder under the prepared root: all or
// nothing, with one progress report before the conversions and one after each image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/file_io.h"
#include "common/result.h"
#include "common/stop_flag.h"
#include "gallery/gallery.h"
#include "image/memory_budget.h"
#include "prep/convert.h"

namespace zorv::prep {

struct PreparationResult {
    std::string title;
    std::string gallery_dir;
    std::size_t image_count;
};

struct PreparationProgress {
    std::size_t completed, total;
    std::string filename;
};

using ProgressCallback = std::function<void(const PreparationProgress&)>;

Result<PreparationResult> prepare_selection(const std::vector<std::filesystem::path>& paths,
                                            const std::filesystem::path& prepared_root,
                                            const ProgressCallback& on_progress);

inline constexpr const char* kStoppedMessage = "The preparation was stopped.";

// The same, given up as soon as `stop` is requested (from any thread): no image starts
// converting after that, decodes under way end within a row group, nothing more is flushed,
// no manifest is written, and the staging folder is removed as after a failure; the call then
// fails with kStoppedMessage (followed by where the remains are, if the removal fails). A stop
// requested before the call returns kStoppedMessage with nothing created. Progress reports
// after the stop may or may not come.
Result<PreparationResult> prepare_selection(const std::vector<std::filesystem::path>& paths,
                                            const std::filesystem::path& prepared_root,
                                            const ProgressCallback& on_progress,
                                            const StopFlag& stop);

// The file name of the record of earlier previews in the app's data folder.
inline constexpr const char* kPreviewRecordName = "previews.sqlite3";

// The same, with the record of the previews that preparations made: `preview_record`, an SQLite
// file (created when missing, private like the galleries; its folder must exist). An image whose
// source is unchanged since an earlier preparation made its preview, and whose preview is still
// unchanged in that finished gallery, is not converted again: the new gallery gets that file
// (a clone, a hard link or a copy) with the manifest facts it had. Sources on FAT, exFAT,
// network and FUSE file systems, and sources changed in the last 2 s, are always converted.
// The new gallery is noted in the record once it has its final name. Reports, result and
// messages are those of a preparation without a record: a record that cannot be used (damaged,
// locked, unreadable, on a full disk) only means converting, with at most one line on standard
// error; a damaged one is set aside and started afresh. Deleting the file is always safe.
Result<PreparationResult> prepare_selection(const std::vector<std::filesystem::path>& paths,
                                            const std::filesystem::path& prepared_root,
                                            const ProgressCallback& on_progress,
                                            const StopFlag& stop,
                                            const std::filesystem::path& preview_record);

// The seams of a preparation; the defaults are the real ones.
struct PreparationHooks {
    // empty: prep::convert, every worker decoding in the one budget below and ending its
    // decode when the preparation is stopped
    std::function<Result<PixelSize>(const std::filesystem::path& source,
                                    const std::filesystem::path& destination)>
        convert;
    image::MemoryBudget* budget = nullptr;  // empty: image::kDecodeBudgetBytes for this preparation
    std::function<std::optional<std::size_t>()> processors;  // empty: available_processors
    std::function<std::error_code(const std::filesystem::path&)> remove_all;  // empty: real
    std::function<std::error_code(const std::filesystem::path& from,
                                  const std::filesystem::path& to)>
        rename;  // empty: real
    // Flushes one written preview to the disk; empty: fsync.
    std::function<Result<Unit>(const std::filesystem::path& preview)> sync_file;
    // The record of earlier previews (see prepare_selection above); empty: none.
    std::filesystem::path preview_record;
    // The time of file times, in nanoseconds since the epoch; empty: the system's wall clock.
    std::function<std::int64_t()> wall_clock_ns;
};

// Everything after the scan, never stopped or stopped by `stop`.
Result<PreparationResult> prepare_scan(const gallery::ScannedSelection& selection,
                                       const std::filesystem::path& prepared_root,
                                       const ProgressCallback& on_progress,
                                       const PreparationHooks& hooks = {});
Result<PreparationResult> prepare_scan(const gallery::ScannedSelection& selection,
                                       const std::filesystem::path& prepared_root,
                                       const ProgressCallback& on_progress, const StopFlag& stop,
                                       const PreparationHooks& hooks = {});

}  // namespace zorv::prep
