// Where the hand-over stands after the QR code, as the ready screen and the desktop tell it:
// decided from what the session has counted (transfer/activity.h) and the clock, without Qt.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "transfer/activity.h"

namespace zorv::app {

enum class TransferStage {
    Waiting,    // no phone has asked for the gallery yet
    Unreached,  // nobody at all has reached the server for a while: something keeps phones out
    OldCode,    // no phone has used this code, but one came with an earlier session's code
    Connected,  // a phone has the list of photos, no photo yet
    Sending,    // a phone is taking the photos
    Stalled,    // that phone has made no progress for a while before it had everything
    Done,       // that phone has every photo
};

struct TransferStatus {
    TransferStage stage = TransferStage::Waiting;
    std::size_t received = 0;  // photos the phone shown has, of
    std::size_t total = 0;
    std::string address;  // where phones reach this computer, a.b.c.d
    std::uint16_t port = 0;
    bool operator==(const TransferStatus&) const = default;
};

struct StatusTimes {
    std::chrono::seconds unreached_after{60};  // from the start of the session
    // Since the phone's last progress: a request, or bytes it acknowledged that it had not.
    std::chrono::seconds stalled_after{30};
};

using SteadyClock = std::chrono::steady_clock;

// The status of a session that started at `started`. A later phone's progress replaces an
// earlier one's: the phone shown is the one that asked for the gallery last.
TransferStatus transfer_status(const transfer::TransferActivity& activity,
                               SteadyClock::time_point started, SteadyClock::time_point now,
                               const StatusTimes& times = {});

// Whether a phone may still need this computer: the session serves, and not every phone that
// asked for the gallery has all of it yet (none has asked: it may still be scanning).
bool phones_may_need_it(const transfer::TransferActivity& activity);

// The stage's name as the page knows it ("waiting", "unreached", ...).
const char* stage_name(TransferStage stage);

}  // namespace zorv::app
