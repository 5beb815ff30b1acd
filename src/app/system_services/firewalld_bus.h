// What the firewalld check and opening share: firewalld's names on the system bus, calls that
// never start a firewall that is not running, and a quiet question to polkit. Linux only.
#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <functional>

namespace zorv::app::firewalld {

inline constexpr char kService[] = "org.fedoraproject.FirewallD1";
inline constexpr char kPath[] = "/org/fedoraproject/FirewallD1";
inline constexpr char kInterface[] = "org.fedoraproject.FirewallD1";
inline constexpr char kZoneInterface[] = "org.fedoraproject.FirewallD1.zone";
// polkit actions of firewalld's policy: reading a zone's openings, and changing them.
inline constexpr char kReadZoneAction[] = "org.fedoraproject.FirewallD1.config.info";
inline constexpr char kChangeAction[] = "org.fedoraproject.FirewallD1.config";

// A call to firewalld that does not start it through bus activation: a question about the
// firewall must never turn one on.
QDBusMessage call(const char* interface, const char* method);

// Sends `message` on the system bus and hands the reply (or the error, also a timeout) to
// `done`, on `context`'s thread, unless `context` is gone by then.
void send(QObject* context, const QDBusMessage& message, int wait_ms,
          std::function<void(const QDBusMessage& reply)> done);

// Whether firewalld is missing from the bus (not installed, or stopped).
bool not_running(const QDBusMessage& reply);

// firewalld asks polkit for every call with user interaction allowed, so a call the user is
// not already allowed to make would bring up a password dialog. Asked first, quietly, whether
// this connection may do `action` now: Yes, No, or NoPolkit (then firewalld only lets root in,
// and no dialog can come up).
enum class Permission { Yes, No, NoPolkit };
void ask_permission(QObject* context, const QString& action, std::function<void(Permission)> done);

}  // namespace zorv::app::firewalld
