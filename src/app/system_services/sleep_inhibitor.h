// Keeps the computer out of idle sleep while a phone may still need it; the display may sleep.
// Linux: the desktop portal's inhibit request on the session bus, else logind's sleep-and-idle
// lock on the system bus. macOS: a power assertion against idle system sleep, and an activity
// that keeps App Nap away. Lives on the UI thread; the OS is asked asynchronously, so a bus that
// hangs never holds the window.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "app/system_services/inhibit_attempt.h"

namespace zorv::app {

class SleepInhibitor : public QObject {
    Q_OBJECT
  public:
    enum class Status {
        Released,     // nothing held
        Pending,      // asked, no answer yet
        Held,         // the OS keeps the computer awake for us
        Unavailable,  // no service answered; hold() does nothing until release()
    };
    Q_ENUM(Status)

    explicit SleepInhibitor(InhibitWaits waits = {}, QObject* parent = nullptr);
    // Releases, also what the OS has yet to answer, before the process may end (waiting at most
    // a second for the session bus to take what gives it back).
    ~SleepInhibitor() override;
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // Asks for one inhibition; does nothing when one is held or asked for already.
    void hold(const QString& reason);
    // Gives it back, also when the OS has not answered yet (the answer is given back as soon as
    // it comes); does nothing when nothing is held.
    void release();
    Status status() const { return status_; }

  signals:
    void statusChanged(zorv::app::SleepInhibitor::Status status);

  private:
    void set_status(Status status);
    void on_unavailable(const QString& why);
    void drop_attempt();

    const InhibitWaits waits_;
    std::unique_ptr<InhibitAttempt> attempt_;  // the current request, if any
    Status status_ = Status::Released;
    bool reported_ = false;  // the missing service is said once
};

}  // namespace zorv::app
