#include "prep/preview_maker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "common/os_error.h"
#include "prep/place_preview.h"

namespace zorv::prep {
namespace {
namespace fs = std::filesystem;

// The source's volume and state when a preview made from it now may be noted: read before any
// of its bytes, so that a change during the conversion shows as another state next time.
std::optional<SourceKey> trusted_source(const fs::path& source, std::int64_t now_ns,
                                        SourceVolumes& volumes) {
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const FileState state = file_state(info);
    if (!settled(state, now_ns)) return std::nullopt;
    auto volume = volumes.trusted_identity(source, info);
    if (!volume) return std::nullopt;
    return SourceKey{std::move(*volume), state};
}

}  // namespace

std::int64_t wall_clock_ns() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

PreviewMaker::PreviewMaker(PreviewRecord* record, Converter convert,
                           std::function<std::int64_t()> clock, std::size_t image_count)
    : record_(record),
      convert_(std::move(convert)),
      clock_(std::move(clock)),
      facts_(record != nullptr ? image_count : 0) {}

Result<MadePreview> PreviewMaker::make(std::size_t index, const fs::path& source,
                                       const fs::path& destination) {
    if (record_ == nullptr) {
        auto size = convert_(source, destination);
        if (!size) return fail(size.error());
        return MadePreview{*size, true};
    }
    Facts& facts = facts_[index];
    facts.source = trusted_source(source, clock_(), volumes_);
    if (facts.source) {
        const auto earlier_previews = record_->find(*facts.source);
        for (const RecordedPreview& earlier : earlier_previews) {
            auto placed =
                place_earlier_preview(earlier.file, earlier.state, destination, try_clone_);
            if (!placed) continue;
            facts.preview = placed->state;
            // A hard link shares a file that is on the disk already; anything written is flushed.
            return MadePreview{earlier.size, placed->how != Placement::Linked};
        }
        // The conversion must never write through a name that may still be a link to an
        // earlier gallery's preview.
        if (!earlier_previews.empty() && ::unlink(destination.c_str()) != 0 && errno != ENOENT) {
            return fail(last_os_error_text());
        }
    }
    auto size = convert_(source, destination);
    if (!size) return fail(size.error());
    if (facts.source) facts.preview = regular_file_state(destination);
    return MadePreview{*size, true};
}

void PreviewMaker::note(const fs::path& gallery_dir, const std::vector<fs::path>& sources,
                        const std::vector<manifest::ManifestImage>& images) {
    if (record_ == nullptr) return;
    std::vector<FinishedPreview> finished;
    finished.reserve(facts_.size());
    for (std::size_t index = 0; index < facts_.size() && index < images.size(); ++index) {
        const Facts& facts = facts_[index];
        if (!facts.source || !facts.preview) continue;
        // Read again under the final name: a later hard link to the same earlier preview (two
        // names of one source in this gallery) has changed its change time since. Anything
        // else that changed means the file is no longer the preview that was made.
        const fs::path name = sources[index].filename();
        const auto now = regular_file_state(gallery_dir / "images" / name);
        if (!now || now->device != facts.preview->device || now->inode != facts.preview->inode ||
            now->size != facts.preview->size || now->mtime_ns != facts.preview->mtime_ns) {
            continue;
        }
        finished.push_back(
            {*facts.source, name, *now, PixelSize{images[index].width, images[index].height}});
    }
    record_->note(gallery_dir, finished);
}

}  // namespace zorv::prep
