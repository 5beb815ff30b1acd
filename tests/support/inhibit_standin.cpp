// Stands in for the two services that keep a computer awake, neither of which runs here: the
// desktop portal's Inhibit on the session bus and logind's Manager.Inhibit on the system bus
// (the test's own, through DBUS_SYSTEM_BUS_ADDRESS). Each call, grant and release is printed as
// one line on stdout, and after each grant or release, how many inhibitions are held:
//   portal-inhibit WINDOW|FLAGS|REASON|HANDLE  portal-granted HANDLE  portal-close HANDLE
//   logind-inhibit WHAT|WHO|WHY|MODE           logind-granted         logind-released
//   held N
// A portal request is held from its answer until it is closed; one closed before its answer is
// never held (its answer still goes out). A logind lock is held from its answer until every
// copy of the descriptor handed out is closed (also when the answer was never taken).
// Once an answer has gone out (and what it granted is printed), "portal-answered HANDLE" or
// "logind-answered".
// Options: --portal, --logind (the services to offer); --logind-refuses: logind answers every
// call with an error, as when the user may not inhibit; --answer-when-told: Inhibit calls are
// answered only when a line comes on stdin ("portal" or "logind" for that service's calls,
// anything else for all), so a test can act between call and answer, or answer late;
// --answer-when-told=portal or =logind: only that service's calls wait for it; --own-tokens:
// the portal names requests itself, as portals did before handle_token.
// "ready" once it owns the names.
#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QRegularExpression>
#include <QSet>
#include <QSocketNotifier>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

void record(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// What both services hold between them.
class Holdings {
  public:
    void change(int by) {
        held_ += by;
        record(QStringLiteral("held %1").arg(held_));
    }

  private:
    int held_ = 0;
};

// Sends the answer to an Inhibit call now, or when stdin says so (--answer-when-told).
class Answers : public QObject {
  public:
    // `told`: the services whose answers wait for stdin.
    explicit Answers(QStringList told) : told_(std::move(told)) {
        if (told_.isEmpty()) return;
        auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(input, &QSocketNotifier::activated, this, [this, input] {
            char buffer[256];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) {
                input->setEnabled(false);
                return;
            }
            for (const QString& line :
                 QString::fromUtf8(buffer, int(got)).split('\n', Qt::SkipEmptyParts))
                send(line.trimmed());
        });
    }

    // Sends `answer` now (and runs `sent`), or keeps both for when `service` is told to answer.
    // Returns true when the answer is held back: Qt then sends no reply by itself.
    bool give(const QString& service, const QDBusConnection& bus, const QDBusMessage& call,
              const QDBusMessage& answer, std::function<void()> sent) {
        if (!told_.contains(service)) {
            sent();
            return false;
        }
        call.setDelayedReply(true);
        held_.push_back({service, bus, answer, std::move(sent)});
        return true;
    }

  private:
    struct Held {
        QString service;
        QDBusConnection bus;
        QDBusMessage answer;
        std::function<void()> sent;
    };

    void send(const QString& which) {
        const bool every_service = which != "portal" && which != "logind";
        std::vector<Held> kept;
        for (Held& held : held_) {
            if (!every_service && held.service != which) {
                kept.push_back(std::move(held));
                continue;
            }
            held.bus.send(held.answer);
            held.sent();
        }
        held_ = std::move(kept);
    }

    QStringList told_;
    std::vector<Held> held_;
};

class PortalRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
  public:
    PortalRequest(QString path, std::function<void()> closed)
        : path_(std::move(path)), closed_(std::move(closed)) {}

  public slots:
    void Close() {
        record("portal-close " + path_);
        QDBusConnection::sessionBus().unregisterObject(path_);
        closed_();
        deleteLater();
    }

  private:
    QString path_;
    std::function<void()> closed_;
};

class Portal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
  public:
    Portal(Answers& answers, Holdings& holdings, bool own_tokens)
        : answers_(answers), holdings_(holdings), own_tokens_(own_tokens) {}

  public slots:
    QDBusObjectPath Inhibit(const QString& window, uint flags, const QVariantMap& options,
                            const QDBusMessage& message) {
        // The portal's own handle shape: .../request/SENDER/TOKEN, the sender without ':' and
        // with '_' for '.', the token the caller's handle_token or one of the portal's.
        const QString sender = message.service().mid(1).replace('.', '_');
        QString token = options.value("handle_token").toString();
        if (own_tokens_ || !QRegularExpression("^[A-Za-z0-9_]+$").match(token).hasMatch())
            token = QStringLiteral("t%1").arg(++count_);
        const QString path =
            QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
        record(QStringLiteral("portal-inhibit %1|%2|%3|%4")
                   .arg(window)
                   .arg(flags)
                   .arg(options.value("reason").toString(), path));
        const QDBusObjectPath handle(path);
        if (!QDBusConnection::sessionBus().registerObject(
                path,
                new PortalRequest(path,
                                  [this, path] {
                                      if (granted_.remove(path)) holdings_.change(-1);
                                      open_.remove(path);
                                  }),
                QDBusConnection::ExportAllSlots)) {
            record("portal-refused " + path);
            QDBusConnection::sessionBus().send(
                message.createErrorReply(QDBusError::InvalidArgs, "request exists: " + path));
            message.setDelayedReply(true);
            return {};
        }
        open_.insert(path);
        answers_.give("portal", QDBusConnection::sessionBus(), message,
                      message.createReply(QVariant::fromValue(handle)), [this, path] {
                          if (open_.contains(path)) {  // else closed before its answer
                              granted_.insert(path);
                              record("portal-granted " + path);
                              holdings_.change(+1);
                          }
                          record("portal-answered " + path);
                      });
        return handle;
    }

  private:
    Answers& answers_;
    Holdings& holdings_;
    bool own_tokens_;
    QSet<QString> open_, granted_;
    int count_ = 0;
};

// logind hands out the write end of a pipe and ends the lock when its read end sees EOF, that
// is when every copy of the write end is closed.
class Logind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
  public:
    Logind(Answers& answers, Holdings& holdings, bool refuses)
        : answers_(answers), holdings_(holdings), refuses_(refuses) {}

  public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode, const QDBusMessage& message) {
        record(QStringLiteral("logind-inhibit %1|%2|%3|%4").arg(what, who, why, mode));
        if (refuses_) {
            message.setDelayedReply(true);
            QDBusConnection::systemBus().send(message.createErrorReply(
                QDBusError::AccessDenied, "Permission denied to block sleep and idle"));
            record("logind-answered");
            return {};
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) qFatal("pipe2 failed");
        QDBusUnixFileDescriptor handed_out(ends[1]);  // a copy of the write end
        ::close(ends[1]);
        auto* watch = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
        // The lock counts as held once answered; its end is seen only after that.
        watch->setEnabled(false);
        connect(watch, &QSocketNotifier::activated, this, [this, watch, fd = ends[0]] {
            char byte;
            if (::read(fd, &byte, 1) > 0) return;
            record("logind-released");
            holdings_.change(-1);
            watch->setEnabled(false);
            watch->deleteLater();
            ::close(fd);
        });
        const bool held_back =
            answers_.give("logind", QDBusConnection::systemBus(), message,
                          message.createReply(QVariant::fromValue(handed_out)), [this, watch] {
                              record("logind-granted");
                              holdings_.change(+1);
                              watch->setEnabled(true);
                              record("logind-answered");
                          });
        if (held_back) return {};
        return handed_out;
    }

  private:
    Answers& answers_;
    Holdings& holdings_;
    bool refuses_;
};

bool offer(QDBusConnection bus, const QString& name, const QString& path, QObject* object) {
    return bus.registerObject(path, object, QDBusConnection::ExportAllSlots) &&
           bus.registerService(name);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList options = application.arguments().mid(1);
    Holdings holdings;
    QStringList told;
    for (const QString& option : options) {
        if (option == "--answer-when-told")
            told << "portal"
                 << "logind";
        if (option.startsWith("--answer-when-told=")) told << option.section('=', 1);
    }
    Answers answers(told);
    Portal portal(answers, holdings, options.contains("--own-tokens"));
    Logind logind(answers, holdings, options.contains("--logind-refuses"));
    if (options.contains("--portal") &&
        !offer(QDBusConnection::sessionBus(), "org.freedesktop.portal.Desktop",
               "/org/freedesktop/portal/desktop", &portal)) {
        std::fprintf(stderr, "cannot offer the portal on the session bus\n");
        return 1;
    }
    if (options.contains("--logind") &&
        !offer(QDBusConnection::systemBus(), "org.freedesktop.login1", "/org/freedesktop/login1",
               &logind)) {
        std::fprintf(stderr, "cannot offer logind on the system bus\n");
        return 1;
    }
    record("ready");
    return application.exec();
}

#include "inhibit_standin.moc"
