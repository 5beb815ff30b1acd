#include "support/loop_mount.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif
#include <unistd.h>

#include <utility>

extern char** environ;

namespace zorv::test {
namespace {

// Runs a program (searched on PATH, and in the sbin folders, where mkfs programs live) with its
// output discarded; true when it exits with 0.
bool run_quietly(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = -1;
    for (const char* folder : {"", "/usr/sbin/", "/sbin/"}) {
        const std::string program = folder + command.front();
        argv[0] = const_cast<char*>(program.c_str());
        spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        if (spawned == 0) break;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    return spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace

std::string make_image(const std::filesystem::path& image, std::size_t size_bytes,
                       std::vector<std::string> mkfs) {
    if (::geteuid() != 0) return "mounting a loop device needs root";
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool made = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size_bytes)) == 0;
    if (fd >= 0) ::close(fd);
    if (!made) return "cannot make the image file";
    const std::string program = mkfs.front();
    mkfs.push_back(image.string());
    if (!run_quietly(mkfs)) return program + " failed or is not installed";
    return {};
}

ScopedLoopMount::ScopedLoopMount(const std::filesystem::path& image,
                                 const std::filesystem::path& mount_point, std::size_t size_bytes,
                                 std::vector<std::string> mkfs,
                                 const std::vector<std::string>& mount_options)
    : ScopedMount(mount_point) {
    if (std::string why = make_image(image, size_bytes, std::move(mkfs)); !why.empty()) {
        refuse(std::move(why));
        return;
    }
    mount(image, mount_options);
}

ScopedLoopMount::ScopedLoopMount(const std::filesystem::path& image,
                                 const std::filesystem::path& mount_point,
                                 const std::vector<std::string>& mount_options)
    : ScopedMount(mount_point) {
    mount(image, mount_options);
}

void ScopedLoopMount::mount(const std::filesystem::path& image,
                            const std::vector<std::string>& mount_options) {
    std::vector<std::string> command{"mount"};
    command.insert(command.end(), mount_options.begin(), mount_options.end());
    command.push_back(image.string());
    command.push_back(mount_point().string());
    if (!run_quietly(command)) {
        std::string options;
        for (const std::string& option : mount_options)
            options += " " + option;
        refuse("mount" + options + " failed (not possible here?)");
        return;
    }
    mounted();
}

std::string loop_device_of(dev_t device) {
    constexpr unsigned kLoopMajor = 7;
    if (major(device) != kLoopMajor) return {};
    return "/dev/loop" + std::to_string(minor(device));
}

}  // namespace zorv::test
