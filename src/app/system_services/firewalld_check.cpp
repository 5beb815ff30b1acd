#include "app/system_services/firewalld_check.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QStringList>
#include <QVariantMap>

#include "app/system_services/firewalld_bus.h"

namespace zorv::app {
namespace {

constexpr int kAnswerWaitMs = 5000;

bool is_not_authorized(const QDBusMessage& reply) {
    return reply.errorName() ==
           QLatin1String("org.fedoraproject.FirewallD1.NotAuthorizedException");
}

// A zone's port entry: "8080" or a range "8000-8999".
bool holds(const QString& entry, quint16 port) {
    const QStringList ends = entry.split('-');
    bool first_ok = false;
    bool last_ok = false;
    const uint first = ends.value(0).toUInt(&first_ok);
    const uint last = ends.size() == 2 ? ends.value(1).toUInt(&last_ok) : first;
    if (ends.size() == 1) last_ok = first_ok;
    return ends.size() <= 2 && first_ok && last_ok && first <= port && port <= last;
}

// "ports": a(ss), port and protocol.
bool lists_port(const QVariant& ports, quint16 port) {
    if (!ports.canConvert<QDBusArgument>()) return false;
    const QDBusArgument list = ports.value<QDBusArgument>();
    if (list.currentSignature() != QLatin1String("a(ss)")) return false;
    bool found = false;
    list.beginArray();
    while (!list.atEnd()) {
        QString entry, protocol;
        list.beginStructure();
        list >> entry >> protocol;
        list.endStructure();
        if (protocol == QLatin1String("tcp") && holds(entry, port)) found = true;
    }
    list.endArray();
    return found;
}

}  // namespace

void FirewalldCheck::start(const QString& interface, quint16 port) {
    port_ = port;
    QDBusMessage zone_of = firewalld::call(firewalld::kZoneInterface, "getZoneOfInterface");
    zone_of << interface;
    firewalld::send(this, zone_of, kAnswerWaitMs, [this](const QDBusMessage& reply) {
        if (firewalld::not_running(reply)) {
            emit finished({FirewalldVerdict::Absent, {}, {}});
            return;
        }
        // Without polkit, firewalld answers root alone.
        if (is_not_authorized(reply)) {
            emit finished({FirewalldVerdict::Hidden, {}, {}});
            return;
        }
        if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != "s")
            return fail({}, reply.errorMessage());
        const QString zone = reply.arguments().at(0).toString();
        if (!zone.isEmpty()) return read_zone(zone);
        // In no zone: the default zone takes the interface's traffic.
        firewalld::send(
            this, firewalld::call(firewalld::kInterface, "getDefaultZone"), kAnswerWaitMs,
            [this](const QDBusMessage& reply) {
                if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != "s")
                    return fail({}, reply.errorMessage());
                read_zone(reply.arguments().at(0).toString());
            });
    });
}

void FirewalldCheck::read_zone(const QString& zone) {
    firewalld::ask_permission(this, firewalld::kReadZoneAction, [this, zone](auto permission) {
        if (permission == firewalld::Permission::No) {
            emit finished({FirewalldVerdict::Hidden, zone, {}});
            return;
        }
        QDBusMessage settings = firewalld::call(firewalld::kZoneInterface, "getZoneSettings2");
        settings << zone;
        firewalld::send(this, settings, kAnswerWaitMs, [this, zone](const QDBusMessage& reply) {
            if (is_not_authorized(reply)) {
                emit finished({FirewalldVerdict::Hidden, zone, {}});
                return;
            }
            if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != "a{sv}")
                return fail(zone, reply.errorMessage());
            judge(zone, qdbus_cast<QVariantMap>(reply.arguments().at(0)));
        });
    });
}

void FirewalldCheck::judge(const QString& zone, const QVariantMap& settings) {
    const bool open = settings.value(QStringLiteral("target")).toString() == "ACCEPT" ||
                      lists_port(settings.value(QStringLiteral("ports")), port_);
    emit finished({open ? FirewalldVerdict::Open : FirewalldVerdict::Blocked, zone, {}});
}

void FirewalldCheck::fail(const QString& zone, const QString& detail) {
    emit finished(
        {FirewalldVerdict::Failed, zone,
         detail.isEmpty() ? QStringLiteral("firewalld's answer was not understood") : detail});
}

}  // namespace zorv::app
