#include "support/loop_mount.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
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

ScopedLoopMount::ScopedLoopMount(const std::filesystem::path& image,
                                 const std::filesystem::path& mount_point, std::size_t size_bytes,
                                 std::vector<std::string> mkfs)
    : ScopedMount(mount_point) {
    if (::geteuid() != 0) {
        refuse("mounting a loop device needs root");
        return;
    }
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool made = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size_bytes)) == 0;
    if (fd >= 0) ::close(fd);
    const std::string program = mkfs.front();
    mkfs.push_back(image.string());
    if (!made) {
        refuse("cannot make the image file");
    } else if (!run_quietly(mkfs)) {
        refuse(program + " failed or is not installed");
    } else if (!run_quietly({"mount", "-o", "loop", image.string(), mount_point.string()})) {
        refuse("mount -o loop failed (no loop devices here?)");
    } else {
        mounted();
    }
}

}  // namespace zorv::test
