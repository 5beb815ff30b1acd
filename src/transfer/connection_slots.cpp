#include "transfer/connection_slots.h"

#include <algorithm>

namespace zorv::transfer {

bool ConnectionSlots::can_take_more() const {
    return slots_.size() < max_total_ || longest_waiting(std::nullopt).has_value();
}

ConnectionSlots::Admission ConnectionSlots::admit(std::uint32_t address) const {
    const auto from_address = static_cast<std::size_t>(std::count_if(
        slots_.begin(), slots_.end(), [&](const Slot& slot) { return slot.address == address; }));
    if (from_address >= max_per_address_) {
        const auto own = longest_waiting(address);
        return {own.has_value(), own};
    }
    if (slots_.size() < max_total_) return {true, std::nullopt};
    const auto any = longest_waiting(std::nullopt);
    return {any.has_value(), any};
}

void ConnectionSlots::add(Id id, std::uint32_t address, Clock::time_point now) {
    slots_.push_back({id, address, false, now});
}

void ConnectionSlots::waiting(Id id, Clock::time_point since) {
    if (Slot* slot = find(id)) {
        slot->busy = false;
        slot->since = since;
    }
}

void ConnectionSlots::closing(Id id) {
    waiting(id, Clock::time_point::min());
}

void ConnectionSlots::busy(Id id) {
    if (Slot* slot = find(id)) slot->busy = true;
}

void ConnectionSlots::remove(Id id) {
    std::erase_if(slots_, [&](const Slot& slot) { return slot.id == id; });
}

ConnectionSlots::Slot* ConnectionSlots::find(Id id) {
    const auto found =
        std::find_if(slots_.begin(), slots_.end(), [&](const Slot& slot) { return slot.id == id; });
    return found == slots_.end() ? nullptr : &*found;
}

std::optional<ConnectionSlots::Id> ConnectionSlots::longest_waiting(
    std::optional<std::uint32_t> address) const {
    const Slot* oldest = nullptr;
    for (const Slot& slot : slots_) {
        if (slot.busy || (address && slot.address != *address)) continue;
        if (oldest == nullptr || slot.since < oldest->since) oldest = &slot;
    }
    if (oldest == nullptr) return std::nullopt;
    return oldest->id;
}

}  // namespace zorv::transfer
