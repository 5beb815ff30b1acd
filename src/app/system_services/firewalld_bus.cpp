#include "app/system_services/firewalld_bus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QPointer>
#include <QVariantMap>

namespace zorv::app::firewalld {
namespace {

constexpr int kPolkitWaitMs = 5000;

}  // namespace

QDBusMessage call(const char* interface, const char* method) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    message.setAutoStartService(false);
    return message;
}

void send(QObject* context, const QDBusMessage& message, int wait_ms,
          std::function<void(const QDBusMessage& reply)> done) {
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::systemBus().asyncCall(message, wait_ms), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         done(finished->reply());
                     });
}

bool not_running(const QDBusMessage& reply) {
    const QString error = reply.errorName();
    return error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           (reply.type() == QDBusMessage::ErrorMessage &&
            !QDBusConnection::systemBus().isConnected());
}

void ask_permission(QObject* context, const QString& action, std::function<void(Permission)> done) {
    QDBusMessage check = QDBusMessage::createMethodCall(
        "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
        "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization");
    // The subject is this connection, as firewalld names it to polkit.
    QDBusArgument subject;
    subject.beginStructure();
    subject << QStringLiteral("system-bus-name")
            << QVariantMap{{QStringLiteral("name"), QDBusConnection::systemBus().baseService()}};
    subject.endStructure();
    QDBusArgument details;
    details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    details.endMap();
    constexpr uint kNoInteraction = 0;
    check << QVariant::fromValue(subject) << action << QVariant::fromValue(details)
          << kNoInteraction << QString();
    send(context, check, kPolkitWaitMs, [done = std::move(done)](const QDBusMessage& reply) {
        const QString error = reply.errorName();
        if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
            error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
            done(Permission::NoPolkit);
            return;
        }
        // Any other failure is a "no": firewalld would ask polkit again, with a dialog.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != "(bba{ss})") {
            done(Permission::No);
            return;
        }
        // is_authorized, is_challenge (a password would do), details
        bool authorized = false;
        bool challenge = false;
        const QDBusArgument result = reply.arguments().at(0).value<QDBusArgument>();
        result.beginStructure();
        result >> authorized >> challenge;
        result.endStructure();
        done(authorized ? Permission::Yes : Permission::No);
    });
}

}  // namespace zorv::app::firewalld
