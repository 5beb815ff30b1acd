// Puts a preview of an earlier gallery into a new one, so that its source is not converted again.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>

#include "prep/file_state.h"

namespace zorv::prep {

enum class Placement { Cloned, Linked, Copied };

struct PlacedPreview {
    Placement how;
    FileState state;  // the new file's, once placed (a hard link's change time is new)
};

// Checks that `earlier` is still a regular file (not a link) in its `recorded` state, then makes
// `destination` (which must not exist) hold its bytes: as a copy-on-write clone where the file
// system can (FICLONE on Linux, fclonefileat on macOS), else as a hard link, else as a copy.
// Nothing, and nothing left at `destination`, when the earlier file has changed or none of the
// three works. `try_clone` is shared by the calls of one preparation: once the destination's file
// system says that it cannot clone at all, it is set false and the later calls do not try.
std::optional<PlacedPreview> place_earlier_preview(const std::filesystem::path& earlier,
                                                   const FileState& recorded,
                                                   const std::filesystem::path& destination,
                                                   std::atomic<bool>& try_clone);

}  // namespace zorv::prep
