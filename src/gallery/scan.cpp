#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>
#include <unordered_set>

#include "common/os_error.h"
#include "common/utf8.h"
#include "gallery/gallery.h"

namespace zorv::gallery {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNotAJpegSelection = "Drop JPG/JPEG images, or one folder at a time.";

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
struct FreeMemory {
    void operator()(char* text) const { std::free(text); }
};

// A NUL byte cannot be part of a name: the system calls would read the path only up to it and
// look at some other file, so such a path is one that cannot be accessed.
bool has_nul_byte(const fs::path& path) {
    return path.native().find('\0') != fs::path::string_type::npos;
}

Result<fs::path> canonical_path(const fs::path& path) {
    std::unique_ptr<char, FreeMemory> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved) return fail(last_os_error_text());
    return fs::path(resolved.get());
}

bool is_apple_double(const std::string& name_text) {
    return name_text.size() >= 2 && name_text.compare(0, 2, "._") == 0;
}

// The folder's last component as text, or the fallback for the file-system root.
std::string folder_title(const fs::path& folder, const char* root_title) {
    const std::string name = file_name_text(folder);
    return name.empty() ? root_title : name;
}

// Whether one entry of the listing is a regular file (the entry itself, never a link target).
Result<bool> entry_is_regular_file(DIR* dir, const dirent& entry) {
#ifdef _DIRENT_HAVE_D_TYPE
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
#endif
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail("Cannot inspect folder entry: " + last_os_error_text());
    }
    return S_ISREG(info.st_mode);
}

Result<ScannedSelection> scan_folder(const fs::path& folder) {
    auto canonical = canonical_path(folder);
    if (!canonical) return fail("Cannot access folder: " + canonical.error());

    struct stat info {};
    if (::stat(canonical->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return fail("Please select a folder.");
    }

    std::unique_ptr<DIR, CloseDir> dir(::opendir(canonical->c_str()));
    if (!dir) return fail("Cannot read folder: " + last_os_error_text());

    std::vector<fs::path> images;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return fail("Cannot read folder entry: " + last_os_error_text());
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;

        auto regular = entry_is_regular_file(dir.get(), *entry);
        if (!regular) return fail(regular.error());
        if (!*regular) continue;
        if (is_apple_double(lossy_utf8(name))) continue;

        fs::path image = *canonical / fs::path(std::string(name));
        if (is_jpeg(image)) images.push_back(std::move(image));
    }

    std::stable_sort(images.begin(), images.end(), path_order_less);
    return ScannedSelection{folder_title(*canonical, "Untitled Gallery"), std::move(images)};
}

Result<ScannedSelection> scan_files(const std::vector<fs::path>& paths) {
    std::vector<fs::path> images;
    std::unordered_set<std::string> taken_paths;
    std::set<std::string> lowercase_names;
    for (const fs::path& path : paths) {
        if (has_nul_byte(path)) return fail("Cannot access image: " + os_error_text(EINVAL));
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            return fail("Cannot access image: " + last_os_error_text());
        }
        if (!S_ISREG(info.st_mode) || !is_jpeg(path) || is_apple_double(file_name_text(path))) {
            return fail(kNotAJpegSelection);
        }

        auto canonical = canonical_path(path);
        if (!canonical) return fail(canonical.error());
        // The same file given twice is taken once.
        if (!taken_paths.insert(canonical->native()).second) continue;

        if (!lowercase_names.insert(unicode_lowercase(file_name_text(*canonical))).second) {
            return fail(kDuplicateFilenamesMessage);
        }
        images.push_back(std::move(*canonical));
    }

    std::stable_sort(images.begin(), images.end(), path_order_less);

    const fs::path first_parent = images.front().parent_path();
    const bool one_folder = std::all_of(images.begin(), images.end(), [&](const fs::path& image) {
        return image.parent_path() == first_parent;
    });
    std::string title = one_folder ? folder_title(first_parent, "ZORV Gallery") : "ZORV Gallery";
    return ScannedSelection{std::move(title), std::move(images)};
}

bool is_directory_following_links(const fs::path& path) {
    if (has_nul_byte(path)) return false;  // its type cannot be found out
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Result<ScannedSelection> scan_selection(const std::vector<fs::path>& paths) {
    if (paths.empty()) return fail("Drop JPEG images or select a folder.");
    if (paths.size() == 1 && is_directory_following_links(paths.front())) {
        return scan_folder(paths.front());
    }
    return scan_files(paths);
}

}  // namespace zorv::gallery
