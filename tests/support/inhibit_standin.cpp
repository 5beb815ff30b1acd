// Stands in for the two services that keep a computer awake, neither of which runs here: the
// desktop portal's Inhibit on the session bus and logind's Manager.Inhibit on the system bus
// (the test's own, through DBUS_SYSTEM_BUS_ADDRESS). Each call and each release is printed as
// one line on stdout:
//   portal-inhibit WINDOW|FLAGS|REASON|HANDLE     portal-close HANDLE
//   logind-inhibit WHAT|WHO|WHY|MODE              logind-released
// Options: --portal, --logind (the services to offer); --answer-when-told: Inhibit calls are
// answered only when a line comes on stdin, so a test can act between call and answer.
// "ready" once it owns the names.
#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QSocketNotifier>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

void record(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Sends the answer to an Inhibit call now, or when stdin says so (--answer-when-told).
class Answers : public QObject {
  public:
    explicit Answers(bool when_told) : when_told_(when_told) {
        if (!when_told_) return;
        auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(input, &QSocketNotifier::activated, this, [this, input] {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) input->setEnabled(false);
            for (auto& [bus, answer] : held_)
                bus.send(answer);
            held_.clear();
        });
    }

    // Returns true when the answer is held back: Qt then sends no reply by itself.
    bool hold(const QDBusConnection& bus, const QDBusMessage& call, const QVariant& value) {
        if (!when_told_) return false;
        call.setDelayedReply(true);
        held_.emplace_back(bus, call.createReply(value));
        return true;
    }

  private:
    bool when_told_;
    std::vector<std::pair<QDBusConnection, QDBusMessage>> held_;
};

class PortalRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
  public:
    explicit PortalRequest(QString path) : path_(std::move(path)) {}

  public slots:
    void Close() {
        record("portal-close " + path_);
        QDBusConnection::sessionBus().unregisterObject(path_);
        deleteLater();
    }

  private:
    QString path_;
};

class Portal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
  public:
    explicit Portal(Answers& answers) : answers_(answers) {}

  public slots:
    QDBusObjectPath Inhibit(const QString& window, uint flags, const QVariantMap& options,
                            const QDBusMessage& message) {
        // The portal's own handle shape: .../request/SENDER/TOKEN, the sender without ':' and
        // with '_' for '.'.
        const QString sender = message.service().mid(1).replace('.', '_');
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/zorv%2")
                                 .arg(sender)
                                 .arg(++count_);
        QDBusConnection::sessionBus().registerObject(path, new PortalRequest(path),
                                                     QDBusConnection::ExportAllSlots);
        record(QStringLiteral("portal-inhibit %1|%2|%3|%4")
                   .arg(window)
                   .arg(flags)
                   .arg(options.value("reason").toString(), path));
        const QDBusObjectPath handle(path);
        answers_.hold(QDBusConnection::sessionBus(), message, QVariant::fromValue(handle));
        return handle;
    }

  private:
    Answers& answers_;
    int count_ = 0;
};

// logind hands out the write end of a pipe and ends the lock when its read end sees EOF, that
// is when every copy of the write end is closed.
class Logind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
  public:
    explicit Logind(Answers& answers) : answers_(answers) {}

  public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode, const QDBusMessage& message) {
        record(QStringLiteral("logind-inhibit %1|%2|%3|%4").arg(what, who, why, mode));
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) qFatal("pipe2 failed");
        QDBusUnixFileDescriptor handed_out(ends[1]);  // a copy of the write end
        ::close(ends[1]);
        auto* watch = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
        connect(watch, &QSocketNotifier::activated, this, [watch, fd = ends[0]] {
            char byte;
            if (::read(fd, &byte, 1) > 0) return;
            record("logind-released");
            watch->setEnabled(false);
            watch->deleteLater();
            ::close(fd);
        });
        if (answers_.hold(QDBusConnection::systemBus(), message, QVariant::fromValue(handed_out)))
            return {};
        return handed_out;
    }

  private:
    Answers& answers_;
};

bool offer(QDBusConnection bus, const QString& name, const QString& path, QObject* object) {
    return bus.registerObject(path, object, QDBusConnection::ExportAllSlots) &&
           bus.registerService(name);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList options = application.arguments().mid(1);
    Answers answers(options.contains("--answer-when-told"));
    Portal portal(answers);
    Logind logind(answers);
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
