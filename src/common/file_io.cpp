#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#if defined(__APPLE__)
#include <copyfile.h>
#endif

#include "common/os_error.h"
#include "common/unique_fd.h"

namespace zorv {
namespace {

Result<Unit> write_everything(int fd, const char* data, std::size_t size) {
    if (const int error = write_all(fd, data, size); error != 0) return fail(os_error_text(error));
    return Unit{};
}

Result<Unit> copy_by_reading(int in, int out) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        if (got == 0) return Unit{};
        if (auto written = write_everything(out, buffer.data(), static_cast<std::size_t>(got));
            !written) {
            return written;
        }
    }
}

}  // namespace

Result<UniqueFd> open_regular_file(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return fail(last_os_error_text());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(last_os_error_text());
    if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail(kNotRegularFileMessage);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return fail(last_os_error_text());
    }
    return fd;
}

int write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

int sync_fd(int fd) {
    for (;;) {
        if (::fsync(fd) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

Result<Unit> sync_folder(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return fail(last_os_error_text());
    if (const int error = sync_fd(fd.get()); error != 0) return fail(os_error_text(error));
    return Unit{};
}

Result<Unit> sync_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return fail(last_os_error_text());
    if (const int error = sync_fd(fd.get()); error != 0) return fail(os_error_text(error));
    return Unit{};
}

Result<std::string> read_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fail(last_os_error_text());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(last_os_error_text());
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        if (got == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
}

Result<Unit> write_file(const std::filesystem::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode));
    if (!fd.valid()) return fail(last_os_error_text());
    if (auto written = write_everything(fd.get(), bytes.data(), bytes.size()); !written)
        return written;
    if (const int error = sync_fd(fd.get()); error != 0) return fail(os_error_text(error));
    if (fd.close_checked() != 0) return fail(last_os_error_text());
    return Unit{};
}

Result<Unit> copy_file_bytes(const std::filesystem::path& source,
                             const std::filesystem::path& destination) {
    auto opened = open_regular_file(source);
    if (!opened) return fail(opened.error());
    return copy_open_file(opened->get(), destination);
}

Result<Unit> copy_open_file(int source_fd, const std::filesystem::path& destination) {
    if (::lseek(source_fd, 0, SEEK_SET) < 0) return fail(last_os_error_text());
    const int in = source_fd;
    UniqueFd out(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode));
    if (!out.valid()) return fail(last_os_error_text());

#if defined(__APPLE__)
    if (::fcopyfile(in, out.get(), nullptr, COPYFILE_DATA) != 0) {
        return fail(last_os_error_text());
    }
#elif defined(__linux__)
    // The kernel copies (or reflinks) without passing the bytes through user space.
    for (;;) {
        const ssize_t copied =
            ::copy_file_range(in, nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
        if (copied > 0) continue;
        if (copied == 0) break;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
            // Not supported between these files: start over with plain reads.
            if (::lseek(in, 0, SEEK_SET) < 0 || ::ftruncate(out.get(), 0) != 0 ||
                ::lseek(out.get(), 0, SEEK_SET) < 0) {
                return fail(last_os_error_text());
            }
            if (auto copied_by_reading = copy_by_reading(in, out.get()); !copied_by_reading) {
                return copied_by_reading;
            }
            break;
        }
        return fail(last_os_error_text());
    }
#else
    if (auto copied = copy_by_reading(in, out.get()); !copied) return copied;
#endif
    if (out.close_checked() != 0) return fail(last_os_error_text());
    return Unit{};
}

Result<Unit> create_dir_all(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return Unit{};
    const int error = errno;
    if (error == ENOENT && path.has_relative_path() && path.has_parent_path() &&
        path.parent_path() != path) {
        if (auto parent = create_dir_all(path.parent_path()); !parent) return parent;
        if (::mkdir(path.c_str(), 0777) == 0) return Unit{};
        const int retry_error = errno;
        struct stat info {};
        if (retry_error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            return Unit{};
        }
        return fail(os_error_text(retry_error));
    }
    struct stat info {};
    if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return Unit{};
    }
    return fail(os_error_text(error));
}

}  // namespace zorv
