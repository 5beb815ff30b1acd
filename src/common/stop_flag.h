// A request to give up long work early: set once from any thread, read between steps.
#pragma once

#include <atomic>

namespace zorv {

class StopFlag {
  public:
    StopFlag() = default;
    StopFlag(const StopFlag&) = delete;
    StopFlag& operator=(const StopFlag&) = delete;

    // Nothing is published through the flag, only the request itself, so relaxed order is
    // enough: the work sees it at its next check, and a load costs what a plain read does.
    void request() noexcept { requested_.store(true, std::memory_order_relaxed); }
    bool requested() const noexcept { return requested_.load(std::memory_order_relaxed); }

  private:
    std::atomic<bool> requested_{false};
};

}  // namespace zorv
