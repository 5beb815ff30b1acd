// A small tmpfs mounted by a test, to make the disk full or read-only for real (tests run as
// root, so permission bits cannot deny access).
#pragma once

#include <filesystem>
#include <string>

namespace zorv::test {

class ScopedTmpfs {
  public:
    // Mounts a tmpfs of `size_bytes` at `mount_point` (created if missing). `ok()` is false,
    // with `error()` saying why, when mounting is not allowed here.
    ScopedTmpfs(const std::filesystem::path& mount_point, std::size_t size_bytes,
                bool read_only = false);
    ~ScopedTmpfs();
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    bool ok() const { return mounted_; }
    const std::string& error() const { return error_; }

  private:
    std::filesystem::path mount_point_;
    bool mounted_ = false;
    std::string error_;
};

// Writes into `path` until the file system is full.
void fill_file_system(const std::filesystem::path& path);

}  // namespace zorv::test
