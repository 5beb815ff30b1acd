#include "prep/source_volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/attr.h>
#include <sys/mount.h>
#include <sys/param.h>
#else
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cstring>

#include "common/unique_fd.h"
#include "prep/file_state.h"

namespace zorv::prep {
namespace {

void append_bytes(std::string& to, const void* bytes, std::size_t size) {
    to.append(static_cast<const char*>(bytes), size);
}

template <std::size_t N>
bool all_zero(const unsigned char (&bytes)[N]) {
    return std::all_of(bytes, bytes + N, [](unsigned char byte) { return byte == 0; });
}

#if defined(__APPLE__)

// What getattrlist writes for ATTR_VOL_UUID alone: the length of the answer, then a uuid_t.
struct VolumeUuidAnswer {
    std::uint32_t length;
    unsigned char uuid[16];
};
static_assert(sizeof(VolumeUuidAnswer) == 20);

// The UUID of the volume mounted at `root`, when that is still the volume with `fsid`.
std::optional<VolumeUuidAnswer> volume_uuid(const char* root, const fsid_t& fsid) {
    struct attrlist request {};
    request.bitmapcount = ATTR_BIT_MAP_COUNT;
    request.volattr = ATTR_VOL_INFO | ATTR_VOL_UUID;
    VolumeUuidAnswer answer{};
    // Older systems answer volume attributes only for the volume's root folder.
    if (::getattrlist(root, &request, &answer, sizeof answer, 0) != 0 ||
        answer.length != sizeof answer || all_zero(answer.uuid)) {
        return std::nullopt;
    }
    struct statfs now {};
    if (::statfs(root, &now) != 0 || std::memcmp(&now.f_fsid, &fsid, sizeof fsid) != 0) {
        return std::nullopt;
    }
    return answer;
}

#else

// The answer of FS_IOC_GETFSUUID (Linux 6.5), declared here for older kernel headers.
struct FsUuid {
    std::uint8_t length;
    unsigned char uuid[16];
};
static_assert(sizeof(FsUuid) == 17);
constexpr unsigned long kGetFsUuid = _IOR(0x15, 0, FsUuid);

#endif

}  // namespace

std::optional<std::string> trusted_volume_identity(int fd) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return std::nullopt;
    static_assert(sizeof info.f_fsid == 8);
    std::string identity;
#if defined(__APPLE__)
    // Not asked further where of no use: a share's root may be slow to answer.
    if (!mac_file_system_keeps_times(info.f_fstypename, (info.f_flags & MNT_LOCAL) != 0)) {
        return std::nullopt;
    }
    const auto uuid = volume_uuid(info.f_mntonname, info.f_fsid);
    if (!uuid) return std::nullopt;
    append_bytes(identity, &info.f_fsid, sizeof info.f_fsid);
    append_bytes(identity, uuid->uuid, sizeof uuid->uuid);
#else
    if (!linux_file_system_keeps_times(static_cast<std::int64_t>(info.f_type))) {
        return std::nullopt;
    }
    unsigned char fsid[sizeof info.f_fsid];
    std::memcpy(fsid, &info.f_fsid, sizeof fsid);
    FsUuid uuid{};
    const bool uuid_known = ::ioctl(fd, kGetFsUuid, &uuid) == 0 &&
                            uuid.length == sizeof uuid.uuid && !all_zero(uuid.uuid);
    if (all_zero(fsid) && !uuid_known) return std::nullopt;
    append_bytes(identity, fsid, sizeof fsid);
    if (uuid_known) append_bytes(identity, uuid.uuid, sizeof uuid.uuid);
#endif
    return identity;
}

std::optional<std::string> SourceVolumes::trusted_identity(const std::filesystem::path& source,
                                                           const struct stat& info) {
    auto key =
        std::make_pair(source.parent_path().native(), static_cast<std::uint64_t>(info.st_dev));
    std::lock_guard lock(mutex_);
    if (const auto known = known_.find(key); known != known_.end()) return known->second;
    // Asked through the file itself, which must still be on the device that its stat named.
    const UniqueFd fd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || opened.st_dev != info.st_dev) {
        return std::nullopt;
    }
    auto identity = trusted_volume_identity(fd.get());
    known_.emplace(std::move(key), identity);
    return identity;
}

}  // namespace zorv::prep
