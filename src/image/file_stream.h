// Files behind the JPEG codec: a descriptor with a read buffer, or with a write buffer, of a
// size the caller picks. Failures are the operating system's error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "common/file_io.h"
#include "common/result.h"
#include "common/unique_fd.h"

namespace zorv::image {

class InputFile {
  public:
    // Opens a regular file for reading (open_regular_file: never blocks on a FIFO). A path with a
    // NUL byte is refused (it cannot name a file).
    static Result<InputFile> open(const std::filesystem::path& path, std::size_t buffer_size);

    InputFile(InputFile&& other) noexcept = default;
    InputFile& operator=(InputFile&&) = delete;

    // Up to n bytes (n <= the buffer size) from the current position, which stays where it is.
    // Fewer only at the end of the file.
    Result<std::span<const std::uint8_t>> peek(std::size_t n);

    // Fills the buffer with the next bytes: first those already peeked at, then fresh ones.
    // Returns the count; 0 at the end of the file, -1 on a read error (errno is kept).
    long refill();

    // Up to `size` bytes at `offset`, leaving the stream's position alone. Returns the count; 0
    // at the end of the file, -1 on a read error (errno is kept).
    long read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t size);

    const std::uint8_t* data() const { return buffer_.data(); }
    int descriptor() const { return fd_.get(); }
    int last_errno() const { return errno_; }

  private:
    InputFile(UniqueFd fd, std::size_t buffer_size) : fd_(std::move(fd)), buffer_(buffer_size) {}
    UniqueFd fd_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0, end_ = 0;  // bytes peeked at but not yet handed on
    int errno_ = 0;
};

class OutputFile {
  public:
    // Creates (with kPrivateFileMode, 0600) or truncates the file.
    static Result<OutputFile> create(const std::filesystem::path& path, std::size_t buffer_size);

    // Dropping the file closes it without reporting; call close() to learn about errors.
    OutputFile(OutputFile&& other) noexcept = default;
    OutputFile& operator=(OutputFile&&) = delete;

    std::uint8_t* buffer() { return buffer_.data(); }
    std::size_t buffer_size() const { return buffer_.size(); }
    // Writes the first n bytes of the buffer. False on error (errno is kept).
    bool write_buffer(std::size_t n);
    int last_errno() const { return errno_; }

    // Closes the descriptor and reports a deferred write error.
    Result<Unit> close();

  private:
    OutputFile(int fd, std::size_t buffer_size) : fd_(fd), buffer_(buffer_size) {}
    UniqueFd fd_;
    std::vector<std::uint8_t> buffer_;
    int errno_ = 0;
};

// The message for a path that holds a NUL byte.
inline constexpr const char* kSourceNulMessage = "Source path contains a null byte";
inline constexpr const char* kDestinationNulMessage = "Destination path contains a null byte";
bool has_nul_byte(const std::filesystem::path& path);

}  // namespace zorv::image
