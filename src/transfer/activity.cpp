#include "transfer/activity.h"

namespace zorv::transfer {
namespace {

using Clock = std::chrono::steady_clock;

// One writer: its own stores and loads need no ordering. Only the phone count publishes.
constexpr auto kRelaxed = std::memory_order_relaxed;

// Addresses are kept in host order.
std::uint32_t pack(const Ipv4Address& address) {
    return std::uint32_t{address[0]} << 24 | std::uint32_t{address[1]} << 16 |
           std::uint32_t{address[2]} << 8 | std::uint32_t{address[3]};
}

Ipv4Address unpack(std::uint32_t address) {
    return {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
            static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

}  // namespace

TransferActivity ActivityLog::snapshot() const {
    TransferActivity activity;
    // Acquired first, so that every phone counted here is complete and `ended` covers it all.
    activity.ended = ended_.load(std::memory_order_acquire);
    const std::size_t count = phone_count_.load(std::memory_order_acquire);
    activity.image_count = image_count_.load(kRelaxed);
    activity.address = unpack(address_.load(kRelaxed));
    activity.port = port_.load(kRelaxed);
    activity.reached = reached_.load(kRelaxed);
    activity.reached_with_old_code = reached_with_old_code_.load(kRelaxed);
    activity.phones.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Phone& phone = phones_[i];
        activity.phones.push_back(
            {unpack(phone.address.load(kRelaxed)), phone.connected.load(kRelaxed),
             phone.images_received.load(kRelaxed),
             Clock::time_point(Clock::duration(phone.last_progress.load(kRelaxed)))});
    }
    return activity;
}

bool ActivityLog::begin(std::size_t image_count, const Ipv4Address& address, std::uint16_t port) {
    if (claimed_.exchange(true)) return false;
    image_count_.store(image_count, kRelaxed);
    address_.store(pack(address), kRelaxed);
    port_.store(port, kRelaxed);
    return true;
}

void ActivityLog::reached() {
    reached_.store(true, kRelaxed);
}

void ActivityLog::reached_with_old_code() {
    reached_with_old_code_.store(true, kRelaxed);
}

std::size_t ActivityLog::add_phone(std::uint32_t address, Clock::time_point now) {
    const std::size_t index = phone_count_.load(kRelaxed);
    if (index == kMaxPhones) return kMaxPhones;
    Phone& phone = phones_[index];
    phone.address.store(address, kRelaxed);
    phone.last_progress.store(now.time_since_epoch().count(), kRelaxed);
    phone_count_.store(index + 1, std::memory_order_release);
    return index;
}

void ActivityLog::progressed(std::size_t phone, Clock::time_point now) {
    phones_[phone].last_progress.store(now.time_since_epoch().count(), kRelaxed);
}

void ActivityLog::connected(std::size_t phone) {
    phones_[phone].connected.store(true, kRelaxed);
}

void ActivityLog::received(std::size_t phone) {
    auto& images = phones_[phone].images_received;
    images.store(images.load(kRelaxed) + 1, kRelaxed);
}

void ActivityLog::withdrawn(std::size_t phone) {
    auto& images = phones_[phone].images_received;
    const std::size_t counted = images.load(kRelaxed);
    if (counted > 0) images.store(counted - 1, kRelaxed);
}

void ActivityLog::end() {
    ended_.store(true, std::memory_order_release);
}

}  // namespace zorv::transfer
