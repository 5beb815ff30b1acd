#include "prep/staging_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/os_error.h"

namespace zorv::prep {
namespace {

int flock_retrying(int fd, int operation) {
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

UniqueFd open_folder(const std::filesystem::path& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

UniqueFd lock_root(const std::filesystem::path& root, int operation) {
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || flock_retrying(fd.get(), operation) != 0) return UniqueFd(-1);
    return fd;
}

Result<UniqueFd> create_locked_staging(const std::filesystem::path& root,
                                       const std::filesystem::path& staging) {
    // Without the root's lock (no flock here) a sweep cannot lock anything either.
    const UniqueFd root_lock = lock_root(root, LOCK_SH);
    if (::mkdir(staging.c_str(), 0777) != 0) return fail(last_os_error_text());
    UniqueFd fd = open_folder(staging);
    if (fd.valid() && !try_lock_staging(fd.get())) return UniqueFd(-1);
    return fd;
}

bool try_lock_staging(int dir_fd) {
    return flock_retrying(dir_fd, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace zorv::prep
