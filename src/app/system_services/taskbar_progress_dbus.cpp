// The launcher entry API is a signal only: no service to find, nothing to wait for.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <algorithm>

#include "app/identity.h"
#include "app/system_services/taskbar_progress.h"

namespace zorv::app {
namespace {

void send_update(const QVariantMap& properties) {
    QDBusMessage update = QDBusMessage::createSignal("/com/zorvr/helper/launcher",
                                                     "com.canonical.Unity.LauncherEntry", "Update");
    update << "application://" + QString::fromUtf8(kIdentifier) + ".desktop" << properties;
    QDBusConnection::sessionBus().send(update);
}

}  // namespace

TaskbarProgress::~TaskbarProgress() {
    clear();
}

void TaskbarProgress::set(double fraction) {
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    if (shown_ == clamped) return;
    shown_ = clamped;
    send_update(
        {{QStringLiteral("progress"), clamped}, {QStringLiteral("progress-visible"), true}});
}

void TaskbarProgress::clear() {
    if (!shown_) return;
    shown_.reset();
    send_update({{QStringLiteral("progress-visible"), false}});
}

}  // namespace zorv::app
