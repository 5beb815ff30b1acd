#include "prep/place_preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#elif defined(__APPLE__)
#include <sys/clonefile.h>
#endif

#include <cerrno>

#include "common/file_io.h"
#include "common/unique_fd.h"

namespace zorv::prep {
namespace {
namespace fs = std::filesystem;

bool unchanged(int fd, const FileState& recorded) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && file_state(info) == recorded;
}

// The earlier preview opened as the very file that was recorded, or invalid.
UniqueFd open_unchanged(const fs::path& earlier, const FileState& recorded) {
    UniqueFd fd(::open(earlier.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid() || !unchanged(fd.get(), recorded)) return UniqueFd(-1);
    return fd;
}

std::optional<PlacedPreview> placed(Placement how, const fs::path& destination,
                                    const FileState& recorded) {
    const auto state = regular_file_state(destination);
    if (!state || state->size != recorded.size) {
        ::unlink(destination.c_str());
        return std::nullopt;
    }
    return PlacedPreview{how, *state};
}

// The errors by which a file system says that it cannot clone at all (not: not these two files).
bool cannot_clone(int error) {
#if ENOTSUP != EOPNOTSUPP
    if (error == ENOTSUP) return true;  // APFS's answer on another volume format
#endif
    return error == EOPNOTSUPP || error == ENOTTY || error == ENOSYS;
}

std::optional<PlacedPreview> clone(int source, const FileState& recorded,
                                   const fs::path& destination, std::atomic<bool>& try_clone) {
#if defined(__linux__)
    UniqueFd out(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode));
    if (!out.valid()) return std::nullopt;
    const bool cloned = ::ioctl(out.get(), FICLONE, source) == 0;
    const int error = errno;
    if (!cloned || out.close_checked() != 0) {
        ::unlink(destination.c_str());
        if (!cloned && cannot_clone(error)) try_clone.store(false, std::memory_order_relaxed);
        return std::nullopt;
    }
#elif defined(__APPLE__)
    // Makes the file itself, with the source's permissions (a preview's: private).
    if (::fclonefileat(source, AT_FDCWD, destination.c_str(), 0) != 0) {
        if (cannot_clone(errno)) try_clone.store(false, std::memory_order_relaxed);
        ::unlink(destination.c_str());
        return std::nullopt;
    }
#else
    (void)source;
    (void)destination;
    try_clone.store(false, std::memory_order_relaxed);
    return std::nullopt;
#endif
    return placed(Placement::Cloned, destination, recorded);
}

std::optional<PlacedPreview> link(const fs::path& earlier, const FileState& recorded,
                                  const fs::path& destination) {
    // Without AT_SYMLINK_FOLLOW: a link swapped in for the file would itself be linked, and then
    // fail the check below.
    if (::linkat(AT_FDCWD, earlier.c_str(), AT_FDCWD, destination.c_str(), 0) != 0) {
        return std::nullopt;
    }
    const auto state = regular_file_state(destination);
    if (!state || state->device != recorded.device || state->inode != recorded.inode ||
        state->size != recorded.size || state->mtime_ns != recorded.mtime_ns) {
        ::unlink(destination.c_str());
        return std::nullopt;
    }
    return PlacedPreview{Placement::Linked, *state};
}

std::optional<PlacedPreview> copy(int source, const FileState& recorded,
                                  const fs::path& destination) {
    // Written whole or removed; the preparation flushes it like a converted preview.
    if (!copy_open_file(source, destination) || !unchanged(source, recorded)) {
        ::unlink(destination.c_str());
        return std::nullopt;
    }
    return placed(Placement::Copied, destination, recorded);
}

}  // namespace

std::optional<PlacedPreview> place_earlier_preview(const fs::path& earlier,
                                                   const FileState& recorded,
                                                   const fs::path& destination,
                                                   std::atomic<bool>& try_clone) {
    const UniqueFd source = open_unchanged(earlier, recorded);
    if (!source.valid()) return std::nullopt;
    if (try_clone.load(std::memory_order_relaxed)) {
        if (auto cloned = clone(source.get(), recorded, destination, try_clone)) return cloned;
    }
    if (auto linked = link(earlier, recorded, destination)) return linked;
    return copy(source.get(), recorded, destination);
}

}  // namespace zorv::prep
