#include "common/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace zorv {
namespace {

// Deeper than anything this program writes; a deeper tree is left for the user.
constexpr int kMaxDepth = 32;

// The entry names first, then the removals: unlinking while readdir runs may skip entries.
int list_entries(int dir_fd, std::vector<std::string>& names) {
    const int listing = ::dup(dir_fd);
    if (listing < 0) return errno;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        const int error = errno;
        ::close(listing);
        return error;
    }
    ::rewinddir(dir);
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return error;
}

int remove_contents(int dir_fd, int depth) {
    if (depth > kMaxDepth) return ELOOP;
    std::vector<std::string> names;
    if (const int error = list_entries(dir_fd, names); error != 0) return error;
    for (const std::string& name : names) {
        struct stat info {};
        if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return errno;
        }
        if (S_ISDIR(info.st_mode)) {
            UniqueFd child(
                ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.valid()) return errno;
            if (const int error = remove_contents(child.get(), depth + 1); error != 0) {
                return error;
            }
            if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
                return errno;
            }
        } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
            return errno;
        }
    }
    return 0;
}

}  // namespace

int remove_tree_contents(int dir_fd) {
    return remove_contents(dir_fd, 0);
}

}  // namespace zorv
