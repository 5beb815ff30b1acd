// One request to keep the computer awake, made the platform's way (inhibit_attempt_dbus.cpp,
// inhibit_attempt_apple.cpp). It says held() or unavailable() once. drop() gives the
// inhibition back; an attempt dropped before the OS answered lives on until the answer comes,
// gives that back at once and deletes itself, so nothing is ever left held.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace zorv::app {

class InhibitAttempt : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    virtual void start() = 0;
    // From here on the attempt owns itself.
    virtual void drop() = 0;

  signals:
    void held();
    void unavailable(const QString& why);
};

std::unique_ptr<InhibitAttempt> make_inhibit_attempt(const QString& reason);

}  // namespace zorv::app
