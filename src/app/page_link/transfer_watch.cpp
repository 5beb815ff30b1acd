#include "app/page_link/transfer_watch.h"

namespace zorv::app {
namespace {

// "At most a few times a second": quick enough for a count that moves, and nothing for the CPU.
constexpr int kPollMs = 250;

}  // namespace

TransferWatch::TransferWatch(StatusTimes times, QObject* parent) : QObject(parent), times_(times) {
    timer_.setInterval(kPollMs);
    connect(&timer_, &QTimer::timeout, this, &TransferWatch::poll);
}

void TransferWatch::follow(std::shared_ptr<transfer::ActivityLog> log) {
    log_ = std::move(log);
    started_ = SteadyClock::now();
    shown_.reset();
    if (log_) timer_.start();
    poll();
}

void TransferWatch::poll() {
    const auto activity =
        log_ ? std::optional(log_->snapshot()) : std::optional<transfer::TransferActivity>();
    const bool may_need = activity && zorv::app::phones_may_need_it(*activity);
    if (!activity || activity->ended) {
        // Expired, replaced or gone with the page: nothing more to follow.
        timer_.stop();
        log_.reset();
    } else {
        const TransferStatus status =
            transfer_status(*activity, started_, SteadyClock::now(), times_);
        if (status != shown_) {
            const bool completed = status.stage == TransferStage::Done &&
                                   (!shown_ || shown_->stage != TransferStage::Done);
            shown_ = status;
            emit statusChanged(status);
            if (completed) emit phoneHasEverything(status.total);
        }
    }
    if (may_need != may_need_) {
        may_need_ = may_need;
        emit mayNeedChanged(may_need);
    }
}

}  // namespace zorv::app
