// Whole-file reads and writes and folder creation, with failures as OS error texts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/unique_fd.h"

namespace zorv {

struct Unit {};  // the success value of an operation that returns nothing

// The permissions of every file the program creates: previews of someone's photographs and
// their manifest are for that user alone, whatever the umask would allow. (Folders are made
// with 0777 before the umask; the app makes its data folder 0700 itself.)
inline constexpr unsigned kPrivateFileMode = 0600;

// Writes all `size` bytes to the descriptor, retrying short writes and interruptions. Returns 0,
// or the errno of the failed write.
int write_all(int fd, const void* data, std::size_t size);

// What a source that is not a regular file gives instead of its bytes.
inline constexpr const char* kNotRegularFileMessage =
    "The file is not a regular file (a folder, pipe or device cannot be read as an image).";

// Opens a file for reading. The open never blocks, even when a FIFO or a device has taken the
// file's place, and anything but a regular file is refused. Failure: the OS error text (EISDIR's
// for a folder) or kNotRegularFileMessage.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path);

// Flushes the descriptor's data and metadata to the disk (fsync), so a power loss after it
// cannot undo what was written. Returns 0 or the errno of the failure.
int sync_fd(int fd);

// Flushes a file that is already written and closed (fsync through a new descriptor).
// Failure: the OS error text.
Result<Unit> sync_file(const std::filesystem::path& path);

// Opens a folder and flushes its entries (the names created, renamed or removed in it).
// Failure: the OS error text.
Result<Unit> sync_folder(const std::filesystem::path& path);

// Reads the whole file. Failure: the OS error text.
Result<std::string> read_file(const std::filesystem::path& path);

// Creates (kPrivateFileMode) or truncates the file, writes `bytes` in one write call
// (repeated only if the system writes less) and flushes it to the disk before closing.
// Failure: the OS error text.
Result<Unit> write_file(const std::filesystem::path& path, std::string_view bytes);

// Copies `source` (opened with open_regular_file) byte for byte to `destination`, replacing
// it (a new file gets kPrivateFileMode), with the kernel's copy where there is one. Failure:
// the OS error text.
Result<Unit> copy_file_bytes(const std::filesystem::path& source,
                             const std::filesystem::path& destination);

// The same from a source that is open already (a regular file), from its first byte whatever
// the descriptor's position, which it moves.
Result<Unit> copy_open_file(int source_fd, const std::filesystem::path& destination);

// mkdir -p with 0777 before the umask; an existing folder is fine, an existing non-folder is
// the error of mkdir (EEXIST). Failure: the OS error text.
Result<Unit> create_dir_all(const std::filesystem::path& path);

}  // namespace zorv
