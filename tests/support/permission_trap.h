// Holds each open or read of one file until a callback has run (fanotify permission events,
// root only): the common part of the traps that let a test act at a point it cannot hit by
// timing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace zorv::test {

// What a trap holds: each open of the file, each read of it, or each open of a file directly
// inside the folder it is set on.
enum class TrapOn { Open, Read, OpenInFolder };

class PermissionTrap {
  public:
    // `on_event` runs on the trap's thread for each such event, while the opener or reader
    // waits. `ok()` is false, with `error()` saying why, where fanotify permission events are
    // missing (on every system but Linux, and without root).
    PermissionTrap(const std::filesystem::path& file, TrapOn what, std::function<void()> on_event);
    ~PermissionTrap();  // lets any open or read still waiting go on
    PermissionTrap(const PermissionTrap&) = delete;
    PermissionTrap& operator=(const PermissionTrap&) = delete;

    bool ok() const { return fanotify_fd_ >= 0; }
    const std::string& error() const { return error_; }

  private:
    void answer();

    std::uint64_t mask_;
    std::function<void()> on_event_;
    int fanotify_fd_ = -1;
    int stop_[2] = {-1, -1};
    std::string error_;
    std::thread thread_;
};

}  // namespace zorv::test
