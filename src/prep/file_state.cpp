#include "prep/file_state.h"

#if defined(__APPLE__)
#include <sys/mount.h>
#include <sys/param.h>
#else
#include <sys/vfs.h>
#endif

#include <array>

namespace zorv::prep {
namespace {

std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

FileState file_state(const struct stat& info) {
#if defined(__APPLE__)
    const struct timespec& modified = info.st_mtimespec;
    const struct timespec& changed = info.st_ctimespec;
#else
    const struct timespec& modified = info.st_mtim;
    const struct timespec& changed = info.st_ctim;
#endif
    return FileState{
        static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::int64_t>(info.st_size), nanoseconds(modified), nanoseconds(changed)};
}

std::optional<FileState> regular_file_state(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return file_state(info);
}

bool settled(const FileState& state, std::int64_t now_ns) {
    const auto settled_time = [now_ns](std::int64_t time) {
        return time <= now_ns && now_ns - time >= kSettledAfterNs;
    };
    return settled_time(state.mtime_ns) && settled_time(state.ctime_ns);
}

bool linux_file_system_keeps_times(std::int64_t f_type) {
    // The magic numbers of linux/magic.h (and the file systems' own headers), as statfs
    // gives them.
    static constexpr std::array<std::int64_t, 12> kUnreliable = {
        0x4d44,      // msdos, vfat
        0x2011BAB0,  // exfat
        0x6969,      // nfs
        0x517B,      // smb
        0xFF534D42,  // cifs
        0xFE534D42,  // smb2
        0x65735546,  // fuse, fuseblk (sshfs, ntfs-3g, exfat-fuse, gvfs shares)
        0x01021997,  // 9p (shares from a host)
        0x00C36400,  // ceph
        0x6B414653,  // afs
        0x5346414F,  // kafs
        0x73757245,  // coda
    };
    const std::int64_t type = f_type & 0xFFFFFFFF;  // a 32-bit f_type may come sign-extended
    for (const std::int64_t unreliable : kUnreliable) {
        if (type == unreliable) return false;
    }
    return true;
}

bool mac_file_system_keeps_times(std::string_view type_name, bool local) {
    if (!local) return false;  // nfs, smbfs, afpfs, webdav and the like
    static constexpr std::array<std::string_view, 2> kUnreliable = {"msdos", "exfat"};
    for (const std::string_view unreliable : kUnreliable) {
        if (type_name == unreliable) return false;
    }
    // macFUSE and its forerunners may mark themselves local.
    return !type_name.starts_with("macfuse") && !type_name.starts_with("osxfuse") &&
           !type_name.starts_with("fuse");
}

bool file_system_keeps_times(const std::filesystem::path& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return false;
#if defined(__APPLE__)
    return mac_file_system_keeps_times(info.f_fstypename, (info.f_flags & MNT_LOCAL) != 0);
#else
    return linux_file_system_keeps_times(static_cast<std::int64_t>(info.f_type));
#endif
}

}  // namespace zorv::prep
