#include "app/system_services/sleep_inhibitor.h"

#include <cstdio>

namespace zorv::app {

SleepInhibitor::SleepInhibitor(InhibitWaits waits, QObject* parent)
    : QObject(parent), waits_(waits) {}

SleepInhibitor::~SleepInhibitor() {
    if (!attempt_) return;
    attempt_->disconnect(this);
    attempt_.release()->drop_before_exit();
}

void SleepInhibitor::hold(const QString& reason) {
    if (status_ != Status::Released) return;
    attempt_ = make_inhibit_attempt(reason, waits_);
    connect(attempt_.get(), &InhibitAttempt::held, this, [this] { set_status(Status::Held); });
    connect(attempt_.get(), &InhibitAttempt::unavailable, this, &SleepInhibitor::on_unavailable);
    set_status(Status::Pending);
    attempt_->start();
}

void SleepInhibitor::release() {
    drop_attempt();
    set_status(Status::Released);
}

void SleepInhibitor::drop_attempt() {
    if (!attempt_) return;
    attempt_->disconnect(this);
    attempt_.release()->drop();
}

void SleepInhibitor::on_unavailable(const QString& why) {
    if (!reported_) {
        std::fprintf(stderr,
                     "ZORV Helper cannot keep this computer awake (%s); keep it from going to "
                     "sleep while the phone downloads.\n",
                     qPrintable(why));
        reported_ = true;
    }
    drop_attempt();
    set_status(Status::Unavailable);
}

void SleepInhibitor::set_status(Status status) {
    if (status == status_) return;
    status_ = status;
    emit statusChanged(status);
}

}  // namespace zorv::app
