// A file system of the test's own in an image file on a loop device, for what only another kind
// of file system shows (copy-on-write clones). Needs root, mount(8) and the mkfs program.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scoped_mount.h"

namespace zorv::test {

class ScopedLoopMount : public ScopedMount {
  public:
    // Makes `image` (sparse, `size_bytes`), formats it with `mkfs` (the program and its options;
    // the image's path is appended) and mounts it at `mount_point` (created). `ok()` is false,
    // with `error()` saying why, when any step is not possible here.
    ScopedLoopMount(const std::filesystem::path& image, const std::filesystem::path& mount_point,
                    std::size_t size_bytes, std::vector<std::string> mkfs);
};

}  // namespace zorv::test
