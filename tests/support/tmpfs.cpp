#include "support/tmpfs.h"

#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorv::test {

ScopedTmpfs::ScopedTmpfs(const std::filesystem::path& mount_point, std::size_t size_bytes,
                         bool read_only)
    : ScopedMount(mount_point) {
#ifdef __linux__
    const std::string options = "size=" + std::to_string(size_bytes) + ",mode=0755";
    const unsigned long flags = read_only ? MS_RDONLY : 0;
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", flags, options.c_str()) != 0) {
        refuse(std::string("cannot mount a tmpfs here: ") + std::strerror(errno));
        return;
    }
    mounted();
#else
    (void)size_bytes;
    (void)read_only;
    refuse("the tests mount a tmpfs on Linux only");
#endif
}

void fill_file_system(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create filler file");
    std::vector<char> block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // Leave no partial page either.
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}

}  // namespace zorv::test
