// Acts the moment a file is first opened, while that open waits (a fanotify permission event,
// root only): the opener gets the file as it was, any later open of the path sees the action's
// result. For races between two opens of one path that a test cannot hit by timing.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace zorv::test {

class FirstOpenTrap {
  public:
    // `ok()` is false, with `error()` saying why, where fanotify permission events are missing.
    FirstOpenTrap(const std::filesystem::path& file, std::function<void()> action);
    ~FirstOpenTrap();
    FirstOpenTrap(const FirstOpenTrap&) = delete;
    FirstOpenTrap& operator=(const FirstOpenTrap&) = delete;

    bool ok() const { return fanotify_fd_ >= 0; }
    const std::string& error() const { return error_; }
    bool fired() const { return fired_; }

  private:
    void answer_opens();

    std::function<void()> action_;
    int fanotify_fd_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<bool> fired_{false};
    std::string error_;
    std::thread thread_;
};

}  // namespace zorv::test
