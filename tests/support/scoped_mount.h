// A file system that a test mounts for itself, unmounted when the object goes.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

namespace zorv::test {

class ScopedMount {
  public:
    ~ScopedMount();
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;

    // False, with error() saying why, when the file system could not be mounted here.
    bool ok() const { return mounted_; }
    const std::string& error() const { return error_; }

  protected:
    // Creates the mount point if missing; the subclass mounts and calls mounted() or refuse().
    explicit ScopedMount(const std::filesystem::path& mount_point);
    void mounted() { mounted_ = true; }
    void refuse(std::string why) { error_ = std::move(why); }
    const std::filesystem::path& mount_point() const { return mount_point_; }

  private:
    std::filesystem::path mount_point_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace zorv::test
