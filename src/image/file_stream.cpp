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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(last_os_error_text());
    return InputFile(fd, buffer_size);
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(other.fd_),
      buffer_(std::move(other.buffer_)),
      begin_(other.begin_),
      end_(other.end_),
      errno_(other.errno_) {
    other.fd_ = -1;
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::span<const std::uint8_t>> InputFile::peek(std::size_t n) {
    if (n > buffer_.size()) n = buffer_.size();
    if (end_ - begin_ < n) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        while (end_ < n) {
            const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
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

long InputFile::refill() {
    if (end_ > begin_) {
        // Hand on what was peeked at, moved to the front so callers always read from data().
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        const auto count = static_cast<long>(end_ - begin_);
        begin_ = end_ = 0;
        return count;
    }
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        errno_ = errno;
        return -1;
    }
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& path, std::size_t buffer_size) {
    if (has_nul_byte(path)) return fail(kDestinationNulMessage);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(last_os_error_text());
    return OutputFile(fd, buffer_size);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)), errno_(other.errno_) {
    other.fd_ = -1;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::write_buffer(std::size_t n) {
    const std::uint8_t* p = buffer_.data();
    while (n > 0) {
        const ssize_t written = ::write(fd_, p, n);
        if (written < 0) {
            if (errno == EINTR) continue;
            errno_ = errno;
            return false;
        }
        p += written;
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

Result<Unit> OutputFile::close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(last_os_error_text());
    return Unit{};
}

}  // namespace zorv::image
