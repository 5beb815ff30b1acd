#include "transfer/phone_tally.h"

#include <algorithm>

namespace zorv::transfer {

PhoneTally::PhoneTally(std::shared_ptr<ActivityLog> log, std::size_t image_count)
    : log_(std::move(log)), image_count_(image_count) {
    addresses_.reserve(ActivityLog::kMaxPhones);
    received_.reserve(ActivityLog::kMaxPhones);
}

void PhoneTally::reached(bool old_code) {
    if (!reached_) {
        reached_ = true;
        log_->reached();
    }
    if (old_code && !reached_with_old_code_) {
        reached_with_old_code_ = true;
        log_->reached_with_old_code();
    }
}

std::optional<std::size_t> PhoneTally::phone(std::uint32_t address, Clock::time_point now) {
    const auto known = std::find(addresses_.begin(), addresses_.end(), address);
    if (known != addresses_.end()) return static_cast<std::size_t>(known - addresses_.begin());
    const std::size_t index = log_->add_phone(address, now);
    if (index == ActivityLog::kMaxPhones) return std::nullopt;
    addresses_.push_back(address);
    received_.emplace_back(image_count_, false);
    return index;
}

void PhoneTally::received(std::size_t phone, std::size_t image) {
    auto bit = received_[phone][image];
    if (bit) return;
    bit = true;
    log_->received(phone);
}

void PhoneTally::withdrawn(std::size_t phone, std::size_t image) {
    auto bit = received_[phone][image];
    if (!bit) return;
    bit = false;
    log_->withdrawn(phone);
}

}  // namespace zorv::transfer
