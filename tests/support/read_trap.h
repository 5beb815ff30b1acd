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
#include <thread>

namespace zorv::test {

class ReadTrap {
  public:
    // `action` runs at read number `act_at` (1-based), before that read goes on; with 0 it
    // never runs and the trap only counts. `ok()` is false, with `error()` saying why, where
    // fanotify permission events are missing.
    ReadTrap(const std::filesystem::path& file, std::size_t act_at, std::function<void()> action);
    ~ReadTrap();
    ReadTrap(const ReadTrap&) = delete;
    ReadTrap& operator=(const ReadTrap&) = delete;

    bool ok() const { return fanotify_fd_ >= 0; }
    const std::string& error() const { return error_; }
    // The reads let through so far: complete once the reading call has returned.
    std::size_t reads() const { return reads_; }
    bool fired() const { return act_at_ != 0 && reads_ >= act_at_; }

  private:
    void answer_reads();

    std::size_t act_at_;
    std::function<void()> action_;
    int fanotify_fd_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<std::size_t> reads_{0};
    std::string error_;
    std::thread thread_;
};

}  // namespace zorv::test
