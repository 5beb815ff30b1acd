// Whether firewalld lets a phone reach the session's port, read-only and without a password
// dialog: the zone of the session's interface (or the default zone), then whether that zone
// accepts everything or lists the port. Asked over the system bus, asynchronously, each answer
// awaited for a bounded time; the window's thread never waits. Linux only.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QtGlobal>

namespace zorv::app {

enum class FirewalldVerdict {
    Absent,   // no firewalld on the system bus: it keeps nobody out
    Open,     // the zone lets the port in (its target accepts all, or a port entry holds it)
    Blocked,  // the zone turns connections to the port away: FirewalldOpening can let them in
    Hidden,   // firewalld runs, but shows the zone's openings only after a password (or to root)
    Failed,   // no answer in time, or one not understood (`detail` says which)
};

struct FirewalldFinding {
    FirewalldVerdict verdict = FirewalldVerdict::Absent;
    QString zone;    // the zone that applies to the interface; empty when Absent or not told
    QString detail;  // Failed: firewalld's or the bus's error, for the log
};

class FirewalldCheck : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // Asks about TCP connections to `port` arriving on `interface`. finished() follows once.
    void start(const QString& interface, quint16 port);

  signals:
    void finished(const zorv::app::FirewalldFinding& finding);

  private:
    void read_zone(const QString& zone);
    void judge(const QString& zone, const QVariantMap& settings);
    void fail(const QString& zone, const QString& detail);

    quint16 port_ = 0;
};

}  // namespace zorv::app

Q_DECLARE_METATYPE(zorv::app::FirewalldFinding)
