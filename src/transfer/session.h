// One running transfer session: its stop flag and its server thread.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

namespace zorv::transfer {

// Destroying a Session stops its server and waits for the thread to leave its loop (at most one
// receive wait plus the grace given to the responses being written, 3 s).
class Session {
  public:
    Session(std::shared_ptr<std::atomic<bool>> stop, std::thread thread);
    ~Session();
    Session(Session&& other) noexcept = default;
    Session& operator=(Session&&) = delete;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

  private:
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
};

}  // namespace zorv::transfer
