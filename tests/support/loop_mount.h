// A file system of the test's own in an image file on a loop device, for what only another kind
// of file system shows (copy-on-write clones). Needs root, mount(8) and the mkfs program.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scoped_mount.h"

namespace zorv::test {

// Makes `image` (sparse, `size_bytes`) and formats it with `mkfs` (the program and its options;
// the image's path is appended). Empty, or why it is not possible here.
std::string make_image(const std::filesystem::path& image, std::size_t size_bytes,
                       std::vector<std::string> mkfs);

class ScopedLoopMount : public ScopedMount {
  public:
    // Makes the image (make_image) and mounts it at `mount_point` (created) with mount(8) and
    // `mount_options`: by default on any free loop device; "loop=/dev/loopN" names the device,
    // "-t TYPE" a mount helper (exfat-fuse). `ok()` is false, with `error()` saying why, when any
    // step is not possible here.
    ScopedLoopMount(const std::filesystem::path& image, const std::filesystem::path& mount_point,
                    std::size_t size_bytes, std::vector<std::string> mkfs,
                    const std::vector<std::string>& mount_options = {"-o", "loop"});
    // Mounts an image that make_image made.
    ScopedLoopMount(const std::filesystem::path& image, const std::filesystem::path& mount_point,
                    const std::vector<std::string>& mount_options = {"-o", "loop"});

  private:
    void mount(const std::filesystem::path& image, const std::vector<std::string>& mount_options);
};

// The loop device (/dev/loopN) of a device number, as a file on a loop mount shows it; empty
// for any other device.
std::string loop_device_of(dev_t device);

}  // namespace zorv::test
