// The counting rules of one session, kept by its server thread alone and reported to its
// ActivityLog: a phone is a client address that asked under the token, each image counts once
// per phone, and only so many phones are followed. Nothing in a request tells two phones behind
// one address apart (a travel router's NAT), so they count as one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "transfer/activity.h"

namespace zorv::transfer {

class PhoneTally {
  public:
    using Clock = std::chrono::steady_clock;

    PhoneTally(std::shared_ptr<ActivityLog> log, std::size_t image_count);

    // Someone asked under "/transfer/": with this session's token, or (`old_code`) another.
    void reached(bool old_code = false);
    // The phone at `address` (IPv4, host order), added at its first request; nothing when the
    // log already follows as many phones as it can.
    std::optional<std::size_t> phone(std::uint32_t address, Clock::time_point now);
    // It asked under the token, or acknowledged bytes it had not before.
    void progressed(std::size_t phone, Clock::time_point now) { log_->progressed(phone, now); }
    void connected(std::size_t phone) { log_->connected(phone); }
    bool has(std::size_t phone, std::size_t image) const { return received_[phone][image]; }
    // Every byte of `image` reached the phone; a repeat is not counted again.
    void received(std::size_t phone, std::size_t image);
    // Counted after all: taken back.
    void withdrawn(std::size_t phone, std::size_t image);
    void ended() { log_->end(); }

  private:
    std::shared_ptr<ActivityLog> log_;
    std::size_t image_count_;
    bool reached_ = false;
    bool reached_with_old_code_ = false;
    std::vector<std::uint32_t> addresses_;     // by phone index
    std::vector<std::vector<bool>> received_;  // by phone index, then image index
};

}  // namespace zorv::transfer
