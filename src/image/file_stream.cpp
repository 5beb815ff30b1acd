#include "image/file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/os_error.h"

namespace zorv::image {

bool has_nul_byte(const std::filesystem::path& path) {
    return path.native().find('\0') != std::filesystem::path::string_type::npos;
}

Result<InputFile> InputFile::open(const std::filesystem::path& path, std::size_t buffer_size) {
    if (has_nul_byte(path)) return fail(kSourceNulMessage);
    auto fd = open_regular_file(path);
    if (!fd) return fail(fd.error());
    return InputFile(std::move(*fd), buffer_size);
}

Result<std::span<const std::uint8_t>> InputFile::peek(std::size_t n) {
    if (n > buffer_.size()) n = buffer_.size();
    if (end_ - begin_ < n) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        while (end_ < n) {
            const ssize_t got = ::read(fd_.get(), buffer_.data() + end_, buffer_.size() - end_);
            if (got < 0) {
                if (errno == EINTR) continue;
                errno_ = errno;
                return fail(os_error_text(errno_));
            }
            if (got == 0) break;
            end_ += static_cast<std::size_t>(got);
        }
    }
    return std::span<const std::uint8_t>(buffer_.data() + begin_, std::min(n, end_ - begin_));
}

long InputFile::read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::pread(fd_.get(), buffer, size, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        errno_ = errno;
        return -1;
    }
}

long InputFile::refill() {
    if (end_ > begin_) {
        // Hand on what was peeked at, moved to the front so callers always read from data().
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        const auto count = static_cast<long>(end_ - begin_);
        begin_ = end_ = 0;
        return count;
    }
    for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer_.data(), buffer_.size());
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        errno_ = errno;
        return -1;
    }
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& path, std::size_t buffer_size) {
    if (has_nul_byte(path)) return fail(kDestinationNulMessage);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) return fail(last_os_error_text());
    return OutputFile(fd, buffer_size);
}

bool OutputFile::write_buffer(std::size_t n) {
    errno_ = write_all(fd_.get(), buffer_.data(), n);
    return errno_ == 0;
}

Result<Unit> OutputFile::close() {
    if (fd_.close_checked() != 0) return fail(last_os_error_text());
    return Unit{};
}

}  // namespace zorv::image
