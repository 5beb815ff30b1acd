// The desktop portal first (it works in sandboxes and desktops that manage power themselves),
// logind when no portal answers. Both are asked asynchronously with a bounded wait.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QStringList>
#include <QVariantMap>
#include <functional>

#include "app/identity.h"
#include "app/system_services/inhibit_attempt.h"

namespace zorv::app {
namespace {

// Long enough for a busy desktop, short enough that a hung portal soon gives way to logind.
constexpr int kAnswerWaitMs = 5000;
constexpr uint kPortalSuspend = 4;
constexpr uint kPortalIdle = 8;

class DbusInhibitAttempt final : public InhibitAttempt {
  public:
    explicit DbusInhibitAttempt(const QString& reason) : reason_(reason) {}

    void start() override {
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.Inhibit", "Inhibit");
        call << QString() << (kPortalSuspend | kPortalIdle)
             << QVariantMap{{QStringLiteral("reason"), reason_}};
        ask(
            QDBusConnection::sessionBus(), call, "desktop portal", "o",
            [this](const QVariant& handle) {
                portal_request_ = handle.value<QDBusObjectPath>().path();
            },
            [this] { ask_logind(); });
    }

    void drop() override {
        dropped_ = true;
        if (waiting_) return;
        give_back();
        deleteLater();
    }

  private:
    void ask_logind() {
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "Inhibit");
        call << QStringLiteral("sleep:idle") << QString::fromUtf8(kProductName) << reason_
             << QStringLiteral("block");
        ask(
            QDBusConnection::systemBus(), call, "logind", "h",
            [this](const QVariant& lock) { logind_lock_ = lock.value<QDBusUnixFileDescriptor>(); },
            [this] { emit unavailable(failures_.join("; ")); });
    }

    // Calls `service`; `keep` takes the answer's one value (of type `signature`), `otherwise`
    // runs when the call fails, unless the attempt was dropped meanwhile.
    void ask(const QDBusConnection& bus, const QDBusMessage& call, const QString& service,
             const QString& signature, std::function<void(const QVariant&)> keep,
             std::function<void()> otherwise) {
        waiting_ = true;
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerWaitMs), this);
        connect(
            watcher, &QDBusPendingCallWatcher::finished, this,
            [=, this](QDBusPendingCallWatcher* finished) {
                // The reply holds a copy of logind's descriptor: it goes with the watcher.
                finished->deleteLater();
                waiting_ = false;
                const QDBusMessage reply = finished->reply();
                if (reply.type() == QDBusMessage::ReplyMessage && reply.signature() == signature) {
                    keep(reply.arguments().at(0));
                    answered();
                    return;
                }
                failures_ << service + ": " + reply.errorMessage();
                if (dropped_)
                    deleteLater();
                else
                    otherwise();
            });
    }

    void answered() {
        if (!dropped_) {
            emit held();
            return;
        }
        give_back();
        deleteLater();
    }

    void give_back() {
        if (!portal_request_.isEmpty()) {
            QDBusConnection::sessionBus().send(
                QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", portal_request_,
                                               "org.freedesktop.portal.Request", "Close"));
            portal_request_.clear();
        }
        logind_lock_ = QDBusUnixFileDescriptor();  // logind ends the lock when its fd closes
    }

    const QString reason_;
    bool waiting_ = false;
    bool dropped_ = false;
    QStringList failures_;
    QString portal_request_;
    QDBusUnixFileDescriptor logind_lock_;
};

}  // namespace

std::unique_ptr<InhibitAttempt> make_inhibit_attempt(const QString& reason) {
    return std::make_unique<DbusInhibitAttempt>(reason);
}

}  // namespace zorv::app
