// One request to keep the computer awake, made the platform's way (inhibit_attempt_dbus.cpp,
// inhibit_attempt_apple.cpp). It says held() or unavailable() once. drop() gives the
// inhibition back; an attempt dropped before the OS answered lives on until the answer comes,
// gives that back at once and deletes itself, so nothing is ever left held.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

namespace zorv::app {

// How long the services may take. The defaults suit a busy desktop; tests shorten them.
struct InhibitWaits {
    // A service that has not answered by then is passed over for the next one.
    std::chrono::milliseconds answer{5000};
    // With nothing granted by then, the computer is said to be unguarded.
    std::chrono::milliseconds give_up{25000};
};

class InhibitAttempt : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    virtual void start() = 0;
    // From here on the attempt owns itself.
    virtual void drop() = 0;
    // As drop(), when the process may end right after: what is given back has left the process
    // before this returns.
    virtual void drop_before_exit() { drop(); }

  signals:
    void held();
    void unavailable(const QString& why);
};

std::unique_ptr<InhibitAttempt> make_inhibit_attempt(const QString& reason, InhibitWaits waits);

}  // namespace zorv::app
