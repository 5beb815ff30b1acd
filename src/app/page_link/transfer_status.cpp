#include "app/page_link/transfer_status.h"

#include <algorithm>

namespace zorv::app {
namespace {

bool has_everything(const transfer::PhoneProgress& phone, std::size_t total) {
    return phone.images_received >= total;
}

}  // namespace

TransferStatus transfer_status(const transfer::TransferActivity& activity,
                               SteadyClock::time_point started, SteadyClock::time_point now,
                               const StatusTimes& times) {
    TransferStatus status;
    status.total = activity.image_count;
    status.address = transfer::dotted(activity.address);
    status.port = activity.port;
    const auto shown = std::find_if(activity.phones.rbegin(), activity.phones.rend(),
                                    [](const auto& phone) { return phone.connected; });
    if (shown == activity.phones.rend()) {
        const bool nobody_came = !activity.reached && now - started >= times.unreached_after;
        if (activity.phones.empty() && activity.reached_with_old_code) {
            status.stage = TransferStage::OldCode;
        } else {
            status.stage = nobody_came ? TransferStage::Unreached : TransferStage::Waiting;
        }
        return status;
    }
    status.received = std::min(shown->images_received, status.total);
    if (has_everything(*shown, status.total)) {
        status.stage = TransferStage::Done;
    } else if (now - shown->last_progress >= times.stalled_after) {
        status.stage = TransferStage::Stalled;
    } else {
        status.stage = status.received == 0 ? TransferStage::Connected : TransferStage::Sending;
    }
    return status;
}

bool phones_may_need_it(const transfer::TransferActivity& activity) {
    if (activity.ended) return false;
    bool any = false;
    for (const auto& phone : activity.phones) {
        if (!phone.connected) continue;
        any = true;
        if (!has_everything(phone, activity.image_count)) return true;
    }
    return !any;
}

const char* stage_name(TransferStage stage) {
    switch (stage) {
        case TransferStage::Waiting:
            return "waiting";
        case TransferStage::Unreached:
            return "unreached";
        case TransferStage::OldCode:
            return "oldCode";
        case TransferStage::Connected:
            return "connected";
        case TransferStage::Sending:
            return "sending";
        case TransferStage::Stalled:
            return "stalled";
        case TransferStage::Done:
            return "done";
    }
    return "waiting";
}

}  // namespace zorv::app
