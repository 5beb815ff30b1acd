#include "transfer/connection_slots.h"

#include <algorithm>

namespace zorv::transfer {

bool ConnectionSlots::can_take_more() const {
    return slots_.size() < max_total_ ||
           std::any_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return !slot.busy; });
}

ConnectionSlots::Admission ConnectionSlots::admit(std::uint32_t address,
                                                  const std::function<Input(Id)>& input) const {
    const auto from_address = static_cast<std::size_t>(std::count_if(
        slots_.begin(), slots_.end(), [&](const Slot& slot) { return slot.address == address; }));
    if (from_address >= max_per_address_) {
        const auto own = choose_to_give_up(address, input);
        return {own.has_value(), own};
    }
    if (slots_.size() < max_total_) return {true, std::nullopt};
    const auto any = choose_to_give_up(std::nullopt, input);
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

std::optional<ConnectionSlots::Id> ConnectionSlots::choose_to_give_up(
    std::optional<std::uint32_t> address, const std::function<Input(Id)>& input) const {
    const Slot* chosen = nullptr;
    int chosen_rank = 0;
    for (const Slot& slot : slots_) {
        if (slot.busy || (address && slot.address != *address)) continue;
        const Input sent = input(slot.id);
        if (sent == Input::Unread) continue;
        // Closing ones carry the earliest time, so they come first within their rank.
        const int rank = slot.since == Clock::time_point::min() ? 0
                         : sent == Input::Partial               ? 1
                                                                : 2;
        if (chosen == nullptr || rank < chosen_rank ||
            (rank == chosen_rank && slot.since < chosen->since)) {
            chosen = &slot;
            chosen_rank = rank;
        }
    }
    if (chosen == nullptr) return std::nullopt;
    return chosen->id;
}

}  // namespace zorv::transfer
