#include "transfer/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/os_error.h"

namespace zorv::transfer {

Result<UniqueFd> open_images_folder(const std::filesystem::path& canonical_dir) {
    UniqueFd fd(::open(canonical_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return fail(last_os_error_text());
    return fd;
}

std::optional<OpenImage> open_served_image(const UniqueFd& images_folder, const std::string& name) {
    // O_NOFOLLOW refuses a link put in the image's place, O_NONBLOCK keeps a FIFO from
    // blocking the server, and fstat checks what was actually opened.
    UniqueFd fd(::openat(images_folder.get(), name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return OpenImage{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace zorv::transfer
