// Which volume a source lies on, for the record of earlier previews. A device number only names
// what is mounted on a device now: the next disk in the same card reader or on the same loop
// device gets it again, and two disks written from one folder hold files of the same inode,
// size and times. The volume's own identity tells them apart.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zorv::prep {

// The identity of the volume holding the open file `fd` (bytes), when its file system keeps
// times (file_system_keeps_times' rule) and the volume can be told from others; else nothing.
// Linux: statfs's f_fsid (made from the volume's UUID on ext4 and Btrfs, only the device number
// on XFS) and the UUID itself where the kernel gives it (FS_IOC_GETFSUUID, Linux 6.5); nothing
// when both are unknown (zero, as on FUSE). macOS: f_fsid (the device number and the file
// system's type) and the volume's UUID (getattrlist on the volume's root); nothing without one.
std::optional<std::string> trusted_volume_identity(int fd);

// The volumes of one preparation's sources, each asked once per folder and device (on macOS a
// folder of one volume may share its device number with another volume of the same group).
// Thread-safe.
class SourceVolumes {
  public:
    // The identity of the volume holding `source`, whose stat is `info`; nothing when the file
    // system's times cannot be trusted or the volume cannot be told.
    std::optional<std::string> trusted_identity(const std::filesystem::path& source,
                                                const struct stat& info);

  private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::uint64_t>, std::optional<std::string>> known_;
};

}  // namespace zorv::prep
