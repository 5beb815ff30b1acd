#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "transfer/connection_slots.h"

namespace zorv::transfer {
namespace {

using namespace std::chrono_literals;
using Clock = ConnectionSlots::Clock;
using Admission = ConnectionSlots::Admission;

constexpr std::uint32_t kPhone = 0x7f000002;
constexpr std::uint32_t kStranger = 0x7f000003;

// Four slots, two per address: ids 1 and 2 from the stranger, 3 from the phone, in that order.
ConnectionSlots three_open(Clock::time_point t0) {
    ConnectionSlots slots(4, 2);
    slots.add(1, kStranger, t0);
    slots.add(2, kStranger, t0 + 1s);
    slots.add(3, kPhone, t0 + 2s);
    return slots;
}

void expect_admission(const Admission& got, bool admitted,
                      std::optional<ConnectionSlots::Id> give_up, const char* what) {
    EXPECT_EQ(got.admitted, admitted) << what;
    EXPECT_EQ(got.give_up, give_up) << what;
}

TEST(ConnectionSlots, GivesUpTheLongestWaitingAndNeverOneBeingAnswered) {
    const auto t0 = Clock::now();
    struct Case {
        const char* what;
        std::function<void(ConnectionSlots&)> change;
        std::uint32_t from;
        bool admitted;
        std::optional<ConnectionSlots::Id> give_up;
        std::vector<ConnectionSlots::Id> unread = {};   // their request arrived, not yet read
        std::vector<ConnectionSlots::Id> partial = {};  // the start of a header only
    };
    const Case cases[] = {
        {"a free slot", [](ConnectionSlots&) {}, kPhone, true, std::nullopt},
        {"the stranger at its cap gives up its own oldest", [](ConnectionSlots&) {}, kStranger,
         true, 1},
        {"its own oldest is busy: the next", [](ConnectionSlots& s) { s.busy(1); }, kStranger, true,
         2},
        {"all of its own busy: refused",
         [](ConnectionSlots& s) {
             s.busy(1);
             s.busy(2);
         },
         kStranger, false, std::nullopt},
        {"full: the oldest of anyone", [&](ConnectionSlots& s) { s.add(4, kPhone + 1, t0 + 3s); },
         kPhone + 2, true, 1},
        {"full: waiting again counts from then",
         [&](ConnectionSlots& s) {
             s.add(4, kPhone + 1, t0 + 3s);
             s.busy(1);
             s.waiting(1, t0 + 5s);
         },
         kPhone + 2, true, 2},
        {"full: a closing one goes first",
         [&](ConnectionSlots& s) {
             s.add(4, kPhone + 1, t0 + 3s);
             s.closing(4);
         },
         kPhone + 2, true, 4},
        {"full and all busy: refused",
         [&](ConnectionSlots& s) {
             s.add(4, kPhone + 1, t0 + 3s);
             for (ConnectionSlots::Id id = 1; id <= 4; ++id)
                 s.busy(id);
         },
         kPhone + 2, false, std::nullopt},
        {"its own oldest has a request waiting to be read: the next",
         [](ConnectionSlots&) {},
         kStranger,
         true,
         2,
         {1}},
        {"every own one has a request waiting: refused",
         [](ConnectionSlots&) {},
         kStranger,
         false,
         std::nullopt,
         {1, 2}},
        {"full: the oldest without a request waiting",
         [&](ConnectionSlots& s) { s.add(4, kPhone + 1, t0 + 3s); },
         kPhone + 2,
         true,
         3,
         {1, 2}},
        {"the stranger's partial header goes before its older silent one",
         [](ConnectionSlots&) {},
         kStranger,
         true,
         2,
         {},
         {2}},
        {"full: a partial header goes before anyone idle",
         [&](ConnectionSlots& s) { s.add(4, kPhone + 1, t0 + 3s); },
         kPhone + 2,
         true,
         4,
         {},
         {4}},
        {"full: a closing one goes before a partial header",
         [&](ConnectionSlots& s) {
             s.add(4, kPhone + 1, t0 + 3s);
             s.closing(3);
         },
         kPhone + 2,
         true,
         3,
         {},
         {1, 4}},
        {"a removed slot is free again",
         [&](ConnectionSlots& s) {
             s.add(4, kPhone + 1, t0 + 3s);
             s.remove(2);
         },
         kPhone + 2, true, std::nullopt},
    };
    for (const Case& c : cases) {
        ConnectionSlots slots = three_open(t0);
        c.change(slots);
        const auto input = [&](ConnectionSlots::Id id) {
            const auto in = [id](const auto& ids) {
                return std::find(ids.begin(), ids.end(), id) != ids.end();
            };
            if (in(c.unread)) return ConnectionSlots::Input::Unread;
            return in(c.partial) ? ConnectionSlots::Input::Partial
                                 : ConnectionSlots::Input::Nothing;
        };
        expect_admission(slots.admit(c.from, input), c.admitted, c.give_up, c.what);
    }
}

TEST(ConnectionSlots, TakesMoreWhileASlotIsFreeOrOneWaits) {
    ConnectionSlots slots(2, 2);
    const auto t0 = Clock::now();
    EXPECT_TRUE(slots.can_take_more());
    slots.add(1, kPhone, t0);
    slots.add(2, kPhone, t0);
    EXPECT_TRUE(slots.can_take_more());  // both wait for a request
    slots.busy(1);
    slots.busy(2);
    EXPECT_FALSE(slots.can_take_more());
    slots.waiting(2, t0 + 1s);
    EXPECT_TRUE(slots.can_take_more());
    slots.busy(2);
    slots.remove(1);
    EXPECT_TRUE(slots.can_take_more());
    EXPECT_EQ(slots.size(), 1u);
}

}  // namespace
}  // namespace zorv::transfer
