// The previews of one preparation: each taken from an earlier gallery when the record shows its
// source and that earlier preview unchanged, else converted; and, once the gallery has its final
// name, what it holds noted in the record.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "common/result.h"
#include "prep/file_state.h"
#include "prep/manifest.h"
#include "prep/parallel_convert.h"
#include "prep/preview_record.h"
#include "prep/source_volume.h"

namespace zorv::prep {

// CLOCK_REALTIME in nanoseconds since the epoch: the clock of file times.
std::int64_t wall_clock_ns();

class PreviewMaker {
  public:
    // Without a record, every image is converted and no source is even looked at. `clock` tells
    // the time of file times (wall_clock_ns).
    PreviewMaker(PreviewRecord* record, Converter convert, std::function<std::int64_t()> clock,
                 std::size_t image_count);

    // Makes the preview of image `index`: a job of the conversion pool, at most one per index.
    // Sources on file systems whose times cannot be trusted or whose volume cannot be told, or
    // changed less than kSettledAfterNs ago, are converted and not noted.
    Result<MadePreview> make(std::size_t index, const std::filesystem::path& source,
                             const std::filesystem::path& destination);

    // After every job has ended and the gallery has taken its final name.
    void note(const std::filesystem::path& gallery_dir,
              const std::vector<std::filesystem::path>& sources,
              const std::vector<manifest::ManifestImage>& images);

  private:
    // What a job saw, for the record: each slot is written by its own job only.
    struct Facts {
        std::optional<SourceKey> source;
        std::optional<FileState> preview;
    };

    PreviewRecord* record_;
    Converter convert_;
    std::function<std::int64_t()> clock_;
    std::vector<Facts> facts_;
    SourceVolumes volumes_;
    std::atomic<bool> try_clone_{true};
};

}  // namespace zorv::prep
