// A small tmpfs mounted by a test, to make the disk full or read-only for real (tests run as
// root, so permission bits cannot deny access).
#pragma once

#include <cstddef>
#include <filesystem>

#include "support/scoped_mount.h"

namespace zorv::test {

class ScopedTmpfs : public ScopedMount {
  public:
    // Mounts a tmpfs of `size_bytes` at `mount_point` (created if missing). `ok()` is false,
    // with `error()` saying why, when mounting is not allowed here.
    ScopedTmpfs(const std::filesystem::path& mount_point, std::size_t size_bytes,
                bool read_only = false);
};

// Writes into `path` until the file system is full.
void fill_file_system(const std::filesystem::path& path);

}  // namespace zorv::test
