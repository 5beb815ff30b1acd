#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <unordered_set>

#include "common/file_io.h"
#include "common/os_error.h"
#include "common/utf8.h"
#include "common/uuid.h"
#include "image/jpeg_decode.h"
#include "prep/manifest.h"
#include "prep/parallel_convert.h"
#include "prep/prep.h"
#include "prep/preview_maker.h"
#include "prep/preview_record.h"
#include "prep/staging_lock.h"
#include "prep/sweep_staging.h"
#include "prep/thread_pool.h"
#include "prep/worker_count.h"

namespace zorv::prep {
namespace fs = std::filesystem;
namespace {

std::error_code real_remove_all(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
    return error;
}

std::error_code real_rename(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
    return {};
}

// Progress must never fail a preparation, whatever the callback does.
void report_safely(const ProgressCallback& on_progress, const PreparationProgress& progress) {
    if (!on_progress) return;
    try {
        on_progress(progress);
    } catch (...) {
    }
}

// Two names that differ only in letter case can come from one folder on a case-sensitive
// volume; in a root on a case-insensitive volume their previews would be one file, and one
// image would silently replace the other. Such a gallery is refused like a files-mode drop.
bool has_case_insensitive_duplicates(const std::vector<fs::path>& images) {
    std::unordered_set<std::string> seen;
    for (const fs::path& image : images) {
        if (!seen.insert(gallery::unicode_lowercase(file_name_text(image))).second) return true;
    }
    return false;
}

// Removes the staging folder after a failure; says where the remains are if it cannot.
std::string clean_up(const std::string& message, const fs::path& staging,
                     const PreparationHooks& hooks) {
    const std::error_code error =
        hooks.remove_all ? hooks.remove_all(staging) : real_remove_all(staging);
    if (!error) return message;
    return message + "; incomplete output remains at " + path_text(staging) + ": " +
           os_error_text(error);
}

}  // namespace

Result<PreparationResult> prepare_selection(const std::vector<fs::path>& paths,
                                            const fs::path& prepared_root,
                                            const ProgressCallback& on_progress) {
    const StopFlag never_stopped;
    return prepare_selection(paths, prepared_root, on_progress, never_stopped);
}

Result<PreparationResult> prepare_selection(const std::vector<fs::path>& paths,
                                            const fs::path& prepared_root,
                                            const ProgressCallback& on_progress,
                                            const StopFlag& stop) {
    return prepare_selection(paths, prepared_root, on_progress, stop, fs::path());
}

Result<PreparationResult> prepare_selection(const std::vector<fs::path>& paths,
                                            const fs::path& prepared_root,
                                            const ProgressCallback& on_progress,
                                            const StopFlag& stop, const fs::path& preview_record) {
    if (stop.requested()) return fail(kStoppedMessage);
    auto selection = gallery::scan_selection(paths);
    if (!selection) return fail(selection.error());
    PreparationHooks hooks;
    hooks.preview_record = preview_record;
    return prepare_scan(*selection, prepared_root, on_progress, stop, hooks);
}

Result<PreparationResult> prepare_scan(const gallery::ScannedSelection& selection,
                                       const fs::path& prepared_root,
                                       const ProgressCallback& on_progress,
                                       const PreparationHooks& hooks) {
    const StopFlag never_stopped;
    return prepare_scan(selection, prepared_root, on_progress, never_stopped, hooks);
}

Result<PreparationResult> prepare_scan(const gallery::ScannedSelection& selection,
                                       const fs::path& prepared_root,
                                       const ProgressCallback& on_progress, const StopFlag& stop,
                                       const PreparationHooks& hooks) {
    // Before anything is created: a stop that came during the scan (or before the call).
    if (stop.requested()) return fail(kStoppedMessage);
    const std::vector<fs::path>& images = selection.images;
    if (images.empty()) return fail("No JPEG images remain in the selected folder.");
    for (const fs::path& image : images) {
        const std::string name = image.filename().native();
        if (name.empty() || !is_valid_utf8(name)) {
            return fail("A filename cannot be represented as UTF-8. Rename it before preparation.");
        }
    }
    if (has_case_insensitive_duplicates(images)) return fail(gallery::kDuplicateFilenamesMessage);

    if (auto created = create_dir_all(prepared_root); !created) {
        return fail("Cannot create output folder: " + created.error());
    }
    sweep_staging(prepared_root);
    auto gallery_uuid = new_uuid_v4();
    if (!gallery_uuid) return fail(gallery_uuid.error());
    const std::string gallery_id = to_hyphenated(*gallery_uuid);
    const fs::path staging = prepared_root / (kStagingPrefix + gallery_id);
    const fs::path final_dir = prepared_root / gallery_id;
    const fs::path images_dir = staging / "images";

    // Held until this function returns, after the rename or the clean-up.
    auto staging_lock = create_locked_staging(prepared_root, staging);
    if (!staging_lock) return fail(staging_lock.error());
    if (::mkdir(images_dir.c_str(), 0777) != 0) {
        return fail(clean_up(last_os_error_text(), staging, hooks));
    }

    const std::size_t total = images.size();
    report_safely(on_progress, {0, total, file_name_text(images.front())});

    // One budget for all workers, so the decode memory is bounded whatever their number;
    // declared before the pool, so it outlives every job.
    image::MemoryBudget own_budget(image::kDecodeBudgetBytes);
    image::MemoryBudget& budget = hooks.budget != nullptr ? *hooks.budget : own_budget;
    const Converter converter =
        hooks.convert ? hooks.convert
                      : [&budget, &stop](const fs::path& source, const fs::path& destination) {
                            return convert(source, destination, budget, &stop);
                        };
    // Opened after the first report, which must not wait for it (a locked record may).
    NoticeOnce notice;
    const std::unique_ptr<PreviewRecord> record =
        hooks.preview_record.empty()
            ? nullptr
            : PreviewRecord::open(hooks.preview_record, conversion_signature(), notice);
    PreviewMaker maker(record.get(), converter,
                       hooks.wall_clock_ns ? hooks.wall_clock_ns : wall_clock_ns, total);
    const auto processors = hooks.processors ? hooks.processors() : available_processors();
    auto pool = ThreadPool::start(worker_count(processors));
    if (!pool) return fail(clean_up(pool.error(), staging, hooks));

    // Each preview is flushed by the collector, which waits for the workers anyway, so the
    // disk's latency overlaps with the conversions still running.
    auto records = convert_all(
        **pool, images, images_dir,
        [&maker](std::size_t index, const fs::path& source, const fs::path& destination) {
            return maker.make(index, source, destination);
        },
        [&](const PreparationProgress& progress) { report_safely(on_progress, progress); },
        hooks.sync_file ? hooks.sync_file : PreviewCheck(sync_file), stop);
    if (!records) return fail(clean_up(records.error(), staging, hooks));
    // All images were in when the stop came: still no manifest.
    if (stop.requested()) return fail(clean_up(kStoppedMessage, staging, hooks));

    const manifest::Manifest manifest{1, gallery_id, selection.title, total, std::move(*records)};
    auto text = manifest::render(manifest);
    if (!text) return fail(clean_up(text.error(), staging, hooks));
    if (auto written = write_file(staging / "manifest.json", *text); !written) {
        return fail(clean_up(written.error(), staging, hooks));
    }

    // A stop during the manifest's write still gives the gallery up, before its folders are
    // flushed; once renamed, the gallery is finished.
    if (stop.requested()) return fail(clean_up(kStoppedMessage, staging, hooks));
    // The previews and the manifest are on the disk already; their names must be too before
    // the final name exists, or a power loss could leave a final folder with files missing.
    for (const fs::path& folder : {images_dir, staging}) {
        if (auto synced = sync_folder(folder); !synced) {
            return fail(clean_up(synced.error(), staging, hooks));
        }
    }
    const std::error_code renamed =
        hooks.rename ? hooks.rename(staging, final_dir) : real_rename(staging, final_dir);
    if (renamed) {
        return fail(
            clean_up("Cannot finish output gallery: " + os_error_text(renamed), staging, hooks));
    }
    // The gallery is complete under its final name whatever happens now; a root that cannot be
    // flushed only means the name may not survive a power loss, which leaves no broken gallery.
    (void)sync_folder(prepared_root);
    // Only now may the record point at its previews; a process killed before this leaves a
    // gallery that is simply not noted.
    maker.note(final_dir, images, manifest.images);
    return PreparationResult{selection.title, path_text(final_dir), total};
}

}  // namespace zorv::prep
