// Lets a phone in through firewalld for one session: the session's TCP port opened in a zone
// at runtime only, with firewalld's own timeout set to the session's remaining time, so nothing
// stays open past the session even if the app is killed, and nothing is written to firewalld's
// permanent configuration. polkit asks for the password as for any firewall change. Asked
// asynchronously with bounded waits; the window's thread never waits. Linux only.
#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>
#include <chrono>

namespace zorv::app {

class FirewalldOpening : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // Opens `port` in `zone` (FirewalldFinding::zone) for `lifetime`, then opened() or
    // refused(). Once per object.
    void open(const QString& zone, quint16 port, std::chrono::seconds lifetime);

    // The session ended before its time: closes the port again, then closed(). firewalld asks
    // polkit for this too; when that would mean a second password dialog, the port is left to
    // firewalld's timeout (nothing listens on it any more). A port that was open before open()
    // is left as it was.
    void close();

  signals:
    void opened();
    // Nothing was changed; the sentence says why, for the photographer.
    void refused(const QString& sentence);
    void closed();

  private:
    enum class State { Idle, Opening, OpenedHere, OpenAlready, Closing, Done };
    void remove_port();
    void finish_closing();

    State state_ = State::Idle;
    bool close_wanted_ = false;
    QString zone_;
    quint16 port_ = 0;
};

}  // namespace zorv::app
