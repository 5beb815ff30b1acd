#include "prep/sweep_staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/remove_tree.h"
#include "common/unique_fd.h"
#include "prep/staging_lock.h"

namespace zorv::prep {
namespace {

struct StaleFolder {
    std::string name;
    UniqueFd fd;  // holds the folder's lock until it is gone
};

bool is_staging_name(const char* name) {
    const std::string_view text(name);
    return text.size() > std::string_view(kStagingPrefix).size() &&
           text.starts_with(kStagingPrefix);
}

// True while `name` in the root still is the very folder behind `fd`.
bool still_named(int root_fd, const std::string& name, int fd) {
    struct stat by_name {
    }, by_fd{};
    return ::fstatat(root_fd, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &by_fd) == 0 && by_name.st_dev == by_fd.st_dev &&
           by_name.st_ino == by_fd.st_ino;
}

// Under the root's exclusive lock: the staging folders that nobody holds, locked by us now.
std::vector<StaleFolder> take_stale(int root_fd) {
    std::vector<StaleFolder> stale;
    const int listing = ::dup(root_fd);
    if (listing < 0) return stale;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return stale;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_staging_name(entry->d_name)) continue;
        // O_NOFOLLOW: a link of that name fails to open and is left alone.
        UniqueFd fd(
            ::openat(root_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid() || !try_lock_staging(fd.get())) continue;
        if (!still_named(root_fd, entry->d_name, fd.get())) continue;
        stale.push_back({entry->d_name, std::move(fd)});
    }
    ::closedir(dir);
    return stale;
}

}  // namespace

void sweep_staging(const std::filesystem::path& root) {
    std::vector<StaleFolder> stale;
    UniqueFd root_fd = lock_root(root, LOCK_EX | LOCK_NB);
    // Held by a preparation creating its staging folder, or by another sweep: skip this time.
    if (!root_fd.valid()) return;
    stale = take_stale(root_fd.get());
    // The folders stay locked by us, so the slow part runs without holding up new preparations.
    ::flock(root_fd.get(), LOCK_UN);
    for (StaleFolder& folder : stale) {
        if (remove_tree_contents(folder.fd.get()) != 0) continue;
        if (still_named(root_fd.get(), folder.name, folder.fd.get())) {
            ::unlinkat(root_fd.get(), folder.name.c_str(), AT_REMOVEDIR);
        }
    }
}

}  // namespace zorv::prep
