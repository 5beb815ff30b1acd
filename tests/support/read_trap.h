// Counts the reads of one file and acts at a chosen one while that read waits (fanotify
// access-permission events, root only): for stopping work at a known point in the middle of a
// decode, which a test cannot hit by timing. Every read of the file counts, by any thread and
// at any offset (pread too).
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "support/permission_trap.h"

namespace zorv::test {

class ReadTrap {
  public:
    // `action` runs at read number `act_at` (1-based), before that read goes on; with 0 it
    // never runs and the trap only counts. `ok()` is false, with `error()` saying why, where
    // fanotify permission events are missing.
    ReadTrap(const std::filesystem::path& file, std::size_t act_at, std::function<void()> action);

    bool ok() const { return trap_.ok(); }
    const std::string& error() const { return trap_.error(); }
    // The reads let through so far: complete once the reading call has returned.
    std::size_t reads() const { return reads_; }
    bool fired() const { return act_at_ != 0 && reads_ >= act_at_; }

  private:
    std::size_t act_at_;
    std::function<void()> action_;
    std::atomic<std::size_t> reads_{0};
    PermissionTrap trap_;  // last: its thread uses the members above
};

}  // namespace zorv::test
