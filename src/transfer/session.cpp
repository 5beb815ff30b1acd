#include "transfer/session.h"

namespace zorv::transfer {

Session::Session(std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
    : stop_(std::move(stop)), thread_(std::move(thread)) {}

Session::~Session() {
    if (stop_) stop_->store(true);
    // The thread's own outcome is not reported: the session is over either way.
    if (thread_.joinable()) thread_.join();
}

}  // namespace zorv::transfer
