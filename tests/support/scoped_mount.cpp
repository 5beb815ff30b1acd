#include "support/scoped_mount.h"

#ifdef __linux__
#include <sys/mount.h>
#endif

namespace zorv::test {

ScopedMount::ScopedMount(const std::filesystem::path& mount_point) : mount_point_(mount_point) {
    std::filesystem::create_directories(mount_point);
}

ScopedMount::~ScopedMount() {
    // A loop device set up by mount(8) clears itself once unmounted.
#ifdef __linux__
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
#endif
}

}  // namespace zorv::test
