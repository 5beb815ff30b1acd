// What the record of earlier previews knows of a file: which file it is (device and inode) and,
// to tell that it changed, its size and its modification and change times in nanoseconds.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zorv::prep {

struct FileState {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, mtime_ns = 0, ctime_ns = 0;
    friend bool operator==(const FileState&, const FileState&) = default;
};

FileState file_state(const struct stat& info);

// lstat: the state of a regular file itself, never of what a link points to; nothing for a
// link, a folder or a name that cannot be read.
std::optional<FileState> regular_file_state(const std::filesystem::path& path);

// How long a file must have been left alone before its recorded state is trusted: a change
// within the clock's step (two seconds on FAT) may keep the times it had.
inline constexpr std::int64_t kSettledAfterNs = 2'000'000'000;

// Neither time is less than kSettledAfterNs before `now_ns` (nor after it).
bool settled(const FileState& state, std::int64_t now_ns);

// Whether a file system's times show every change of a file, by the name the platform gives
// it: not on FAT and exFAT (no change time, two-second or local-time stamps), nor on network
// shares and FUSE (another machine's clock and caches). Linux: statfs's f_type.
bool linux_file_system_keeps_times(std::int64_t f_type);
// macOS: statfs's f_fstypename and whether MNT_LOCAL is set.
bool mac_file_system_keeps_times(std::string_view type_name, bool local);

// The rule above for the file system holding `path`; false when it cannot be told.
bool file_system_keeps_times(const std::filesystem::path& path);

}  // namespace zorv::prep
