// The desktop portal first (it works in sandboxes and desktops that manage power themselves),
// logind when the portal fails or is slow to answer. Whatever either grants, however late, is
// given back, and only the first grant is kept:
// - the portal's answer is awaited as long as the portal is on the bus: one that comes after
//   logind's lock was taken, or after we let go, is closed at once;
// - we name the portal's request (handle_token), so its path is known before the answer and it
//   can be closed even if the answer never reaches us: the portal handles one sender's calls in
//   the order sent, so our Close comes after our Inhibit;
// - an answer from logind that comes after we stopped waiting is dropped by the bus library, and
//   the lock's descriptor it carried is closed with it, which ends the lock.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QRandomGenerator>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <limits>

#include "app/identity.h"
#include "app/system_services/inhibit_attempt.h"

namespace zorv::app {
namespace {

constexpr uint kPortalSuspend = 4;
constexpr uint kPortalIdle = 8;
// The bus library's "no timeout": only the portal leaving the bus ends the wait.
constexpr int kNoTimeout = std::numeric_limits<int>::max();
// At exit, how long the bus daemon may take to confirm that what we sent has left.
constexpr int kFlushWaitMs = 1000;

enum class Call { NotAsked, Waiting, Answered, Failed };
enum class Held { Nothing, Portal, Logind };

bool is_answer(const QDBusMessage& reply, const QString& signature) {
    return reply.type() == QDBusMessage::ReplyMessage && reply.signature() == signature;
}

// The path the portal gives a request named `token`: .../request/SENDER/TOKEN, SENDER being our
// unique bus name without its ':' and with '_' for '.'.
QString portal_request_path(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService().mid(1);
    sender.replace('.', '_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + '/' + token;
}

class DbusInhibitAttempt final : public InhibitAttempt {
  public:
    DbusInhibitAttempt(const QString& reason, InhibitWaits waits)
        : reason_(reason), waits_(waits) {}

    void start() override {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        const QString token = QStringLiteral("zorv_%1").arg(
            QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        portal_request_ = portal_request_path(bus, token);
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.Inhibit", "Inhibit");
        call << QString() << (kPortalSuspend | kPortalIdle)
             << QVariantMap{{QStringLiteral("reason"), reason_},
                            {QStringLiteral("handle_token"), token}};
        portal_ = Call::Waiting;
        ask(bus, call, kNoTimeout, [this](const QDBusMessage& reply) { portal_answered(reply); });
        QTimer::singleShot(waits_.answer, this, [this] {
            if (portal_ == Call::Waiting) ask_logind();
        });
        QTimer::singleShot(waits_.give_up, this, [this] {
            if (portal_ == Call::Waiting) failures_ << "desktop portal: no answer";
            if (logind_ == Call::Waiting) failures_ << "logind: no answer";
            say_unavailable();
        });
    }

    void drop() override {
        dropped_ = true;
        if (held_ == Held::Portal) close_portal_request(portal_request_);
        logind_lock_ = QDBusUnixFileDescriptor();  // logind ends the lock when its fd closes
        held_ = Held::Nothing;
        // A request still unanswered is closed now; should its answer come, it is closed again.
        if (portal_ == Call::Waiting && !closed_unanswered_) {
            close_portal_request(portal_request_);
            closed_unanswered_ = true;
        }
        delete_when_answered();
    }

    void drop_before_exit() override {
        sent_close_ = false;
        drop();
        if (!sent_close_) return;
        // Qt sends from its bus thread, which may not get to it once the process ends. A round
        // trip to the bus daemon on the same connection comes back after what was sent before.
        QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus.Peer", "Ping"),
            QDBus::Block, kFlushWaitMs);
    }

  private:
    void ask_logind() {
        if (dropped_ || said_ || logind_ != Call::NotAsked) return;
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "Inhibit");
        call << QStringLiteral("sleep:idle") << QString::fromUtf8(kProductName) << reason_
             << QStringLiteral("block");
        logind_ = Call::Waiting;
        ask(QDBusConnection::systemBus(), call, int(waits_.answer.count()),
            [this](const QDBusMessage& reply) { logind_answered(reply); });
    }

    void portal_answered(const QDBusMessage& reply) {
        if (!is_answer(reply, "o")) {
            portal_ = Call::Failed;
            failures_ << "desktop portal: " + reply.errorMessage();
            if (logind_ == Call::NotAsked) {
                ask_logind();
            } else if (logind_ == Call::Failed) {
                say_unavailable();
            }
        } else {
            portal_ = Call::Answered;
            const QString handle = reply.arguments().at(0).value<QDBusObjectPath>().path();
            if (dropped_ || said_) {
                close_portal_request(handle);  // granted too late: given back at once
            } else {
                portal_request_ = handle;
                keep(Held::Portal);
            }
        }
        delete_when_answered();
    }

    // The lock comes in the reply; a lock not kept closes with the reply, ending it.
    void logind_answered(const QDBusMessage& reply) {
        if (!is_answer(reply, "h")) {
            logind_ = Call::Failed;
            failures_ << "logind: " + reply.errorMessage();
            // A portal that is only slow may still grant it.
            if (portal_ != Call::Waiting) say_unavailable();
        } else {
            logind_ = Call::Answered;
            if (!dropped_ && !said_) {
                logind_lock_ = reply.arguments().at(0).value<QDBusUnixFileDescriptor>();
                // Whatever the portal grants from now on is not needed.
                if (portal_ == Call::Waiting && !closed_unanswered_) {
                    close_portal_request(portal_request_);
                    closed_unanswered_ = true;
                }
                keep(Held::Logind);
            }
        }
        delete_when_answered();
    }

    // Calls `call` on `bus`; `answered` gets the reply or the error.
    void ask(const QDBusConnection& bus, const QDBusMessage& call, int timeout_ms,
             std::function<void(const QDBusMessage&)> answered) {
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeout_ms), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [answered = std::move(answered)](QDBusPendingCallWatcher* finished) {
                    finished->deleteLater();
                    answered(finished->reply());
                });
    }

    void keep(Held what) {
        held_ = what;
        said_ = true;
        emit held();
    }

    void say_unavailable() {
        if (dropped_ || said_) return;
        said_ = true;
        emit unavailable(failures_.join("; "));
    }

    void close_portal_request(const QString& path) {
        QDBusConnection::sessionBus().send(QDBusMessage::createMethodCall(
            "org.freedesktop.portal.Desktop", path, "org.freedesktop.portal.Request", "Close"));
        sent_close_ = true;
    }

    // A dropped attempt lives until no answer is owed to it.
    void delete_when_answered() {
        if (dropped_ && portal_ != Call::Waiting && logind_ != Call::Waiting) deleteLater();
    }

    const QString reason_;
    const InhibitWaits waits_;
    Call portal_ = Call::NotAsked;
    Call logind_ = Call::NotAsked;
    Held held_ = Held::Nothing;
    bool said_ = false;     // held() or unavailable() was emitted
    bool dropped_ = false;  // given back: nothing granted from now on is kept
    bool closed_unanswered_ = false;
    bool sent_close_ = false;
    QStringList failures_;
    QString portal_request_;  // named by us, then as the portal answered
    QDBusUnixFileDescriptor logind_lock_;
};

}  // namespace

std::unique_ptr<InhibitAttempt> make_inhibit_attempt(const QString& reason, InhibitWaits waits) {
    return std::make_unique<DbusInhibitAttempt>(reason, waits);
}

}  // namespace zorv::app
