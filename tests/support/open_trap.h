// Acts the moment a file is first opened, while that open waits (a fanotify permission event,
// root only): the opener gets the file as it was, any later open of the path sees the action's
// result. For races between two opens of one path that a test cannot hit by timing.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "support/permission_trap.h"

namespace zorv::test {

class FirstOpenTrap {
  public:
    // `ok()` is false, with `error()` saying why, where fanotify permission events are missing.
    FirstOpenTrap(const std::filesystem::path& file, std::function<void()> action);

    bool ok() const { return trap_.ok(); }
    const std::string& error() const { return trap_.error(); }
    bool fired() const { return fired_; }

  private:
    std::function<void()> action_;
    std::atomic<bool> fired_{false};
    PermissionTrap trap_;  // last: its thread uses the members above
};

}  // namespace zorv::test
