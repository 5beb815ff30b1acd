// Follows the session of the QR code on screen: a few times a second it reads what the server
// has counted (the server never waits for it) and says when the status shown to the
// photographer changes, when a phone has every photo, and whether phones may still need this
// computer.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>

#include "app/page_link/transfer_status.h"

namespace zorv::app {

class TransferWatch : public QObject {
    Q_OBJECT
  public:
    explicit TransferWatch(StatusTimes times = {}, QObject* parent = nullptr);

    // From now on the session that `log` counts, in place of any earlier one.
    void follow(std::shared_ptr<transfer::ActivityLog> log);
    // Whether a phone may still need the session followed (false once it has ended).
    bool phones_may_need_it() const { return may_need_; }

  signals:
    void statusChanged(const zorv::app::TransferStatus& status);
    // The phone shown has just received every photo.
    void phoneHasEverything(std::size_t photos);
    void mayNeedChanged(bool may_need);

  private:
    void poll();

    StatusTimes times_;
    std::shared_ptr<transfer::ActivityLog> log_;
    SteadyClock::time_point started_;
    std::optional<TransferStatus> shown_;
    bool may_need_ = false;
    QTimer timer_;
};

}  // namespace zorv::app
