#include "image/memory_budget.h"

#include <algorithm>
#include <utility>

namespace zorv::image {

Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        shrink_to(0);
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

Reservation::~Reservation() {
    shrink_to(0);
}

void Reservation::shrink_to(std::size_t bytes) {
    if (budget_ == nullptr || bytes >= bytes_) return;
    budget_->release(bytes_ - bytes);
    bytes_ = bytes;
}

std::optional<Reservation> MemoryBudget::reserve(std::size_t bytes) {
    if (bytes > capacity_) return std::nullopt;
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    ++waiting_;
    freed_.wait(lock, [&] { return ticket == serving_ && capacity_ - reserved_ >= bytes; });
    --waiting_;
    ++serving_;
    reserved_ += bytes;
    peak_ = std::max(peak_, reserved_);
    lock.unlock();
    freed_.notify_all();  // the next ticket may fit too
    return Reservation(this, bytes);
}

void MemoryBudget::release(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        reserved_ -= bytes;
    }
    freed_.notify_all();
}

std::size_t MemoryBudget::reserved() const {
    std::lock_guard lock(mutex_);
    return reserved_;
}

std::size_t MemoryBudget::peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

std::size_t MemoryBudget::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

}  // namespace zorv::image
