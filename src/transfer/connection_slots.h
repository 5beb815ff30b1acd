// Which connections a session keeps when more clients come than it has room for. Anyone on the
// Wi-Fi can connect; a connection that holds a slot without asking for anything must not keep
// the phone out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zorv::transfer {

class ConnectionSlots {
  public:
    using Clock = std::chrono::steady_clock;
    using Id = std::uint64_t;

    ConnectionSlots(std::size_t max_total, std::size_t max_per_address)
        : max_total_(max_total), max_per_address_(max_per_address) {}

    // Whether a new connection could be taken up now: a slot is free or one can be given up.
    bool can_take_more() const;

    // What a waiting connection has sent of its next request.
    enum class Input {
        Nothing,  // idle, or new and silent
        Partial,  // the start of a header, the rest still to come: given up first
        Unread,   // bytes the server has not read yet: never given up, it may be the phone's
    };

    // For a new connection from `address` (IPv4, host order): whether it gets a slot, and which
    // connection to close for it: among those waiting for a request (from `address` alone when
    // it is at its cap), one that is closing, then the one whose partial header started longest
    // ago, then the one that has waited longest. A connection being answered is never given up.
    struct Admission {
        bool admitted = false;
        std::optional<Id> give_up;
    };
    Admission admit(std::uint32_t address, const std::function<Input(Id)>& input) const;

    // A connection takes a slot, waiting for its first request.
    void add(Id id, std::uint32_t address, Clock::time_point now);
    // Waiting for its next request since `since`.
    void waiting(Id id, Clock::time_point since);
    // Answered and closing: the first to give up.
    void closing(Id id);
    // A request is being answered.
    void busy(Id id);
    void remove(Id id);

    std::size_t size() const { return slots_.size(); }

  private:
    struct Slot {
        Id id;
        std::uint32_t address;
        bool busy;
        Clock::time_point since;
    };
    Slot* find(Id id);
    std::optional<Id> choose_to_give_up(std::optional<std::uint32_t> address,
                                        const std::function<Input(Id)>& input) const;

    std::size_t max_total_;
    std::size_t max_per_address_;
    std::vector<Slot> slots_;  // a few dozen: a scan is cheaper than an index
};

}  // namespace zorv::transfer
