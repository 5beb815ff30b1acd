// Converts every image of a gallery on a pool and collects the outcomes by index.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "common/file_io.h"
#include "common/result.h"
#include "prep/manifest.h"
#include "prep/prep.h"
#include "prep/thread_pool.h"

namespace zorv::prep {

using Converter =
    std::function<Result<PixelSize>(const std::filesystem::path&, const std::filesystem::path&)>;

// One image's preview as its job left it.
struct MadePreview {
    PixelSize size;
    // Written by this preparation (converted or copied), so still to be checked; false for a
    // file that was on the disk already (a hard link to an earlier gallery's preview).
    bool written;
};

// Makes the preview of image `index` from `source` at `destination`.
using MakePreview =
    std::function<Result<MadePreview>(std::size_t index, const std::filesystem::path& source,
                                      const std::filesystem::path& destination)>;

// What the collector does with each preview that was written, before reporting it; a failure
// fails that image like its conversion would.
using PreviewCheck = std::function<Result<Unit>(const std::filesystem::path& preview)>;

// Submits one job per image, then collects on the calling thread (never on a worker), passing
// each preview it wrote to `check` (when set) and sending one report per finished image. Every
// job runs to its end; the failure returned is that of the lowest failing index. `report`
// must not throw.
// Once `stop` is requested, jobs not yet started end without converting, and the collector
// neither checks nor reports what still arrives; when every job has ended the result is
// kStoppedMessage, whatever the images gave.
Result<std::vector<manifest::ManifestImage>> convert_all(
    ThreadPool& pool, const std::vector<std::filesystem::path>& images,
    const std::filesystem::path& images_dir, const MakePreview& make,
    const std::function<void(const PreparationProgress&)>& report, const PreviewCheck& check,
    const StopFlag& stop);

}  // namespace zorv::prep
