#include "app/system_services/firewalld_opening.h"

#include <algorithm>

#include "app/system_services/firewalld_bus.h"

namespace zorv::app {
namespace {

// polkit's dialog waits for a person to type a password. firewalld waits for polkit with
// libdbus's default timeout (25 s), so a longer wait here sees its answer either way.
constexpr int kChangeWaitMs = 60000;
constexpr int kRemoveWaitMs = 10000;

constexpr char kRefusedSentence[] =
    "The firewall was not changed: permission to change it was refused or cancelled.";
constexpr char kNoAnswerSentence[] = "The firewall did not answer in time, so it was not changed.";
constexpr char kGoneSentence[] =
    "The firewall (firewalld) is no longer running, so there is nothing to open.";

}  // namespace

void FirewalldOpening::open(const QString& zone, quint16 port, std::chrono::seconds lifetime) {
    if (state_ != State::Idle) return;
    state_ = State::Opening;
    zone_ = zone;
    port_ = port;
    QDBusMessage add = firewalld::call(firewalld::kZoneInterface, "addPort");
    add << zone << QString::number(port) << QStringLiteral("tcp")
        << static_cast<int>(std::max<std::chrono::seconds::rep>(1, lifetime.count()));
    add.setInteractiveAuthorizationAllowed(true);
    firewalld::send(this, add, kChangeWaitMs, [this](const QDBusMessage& reply) {
        const bool already = reply.errorMessage().startsWith(QLatin1String("ALREADY_ENABLED"));
        if (reply.type() == QDBusMessage::ReplyMessage || already) {
            state_ = already ? State::OpenAlready : State::OpenedHere;
            emit opened();
            if (close_wanted_) close();
            return;
        }
        state_ = State::Done;
        if (firewalld::not_running(reply))
            emit refused(kGoneSentence);
        else if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
            emit refused(kNoAnswerSentence);
        else if (reply.errorName() ==
                 QLatin1String("org.fedoraproject.FirewallD1.NotAuthorizedException"))
            emit refused(kRefusedSentence);
        else
            emit refused(QStringLiteral("The firewall refused the change (%1), so it was not "
                                        "changed.")
                             .arg(reply.errorMessage()));
        if (close_wanted_) finish_closing();
    });
}

void FirewalldOpening::close() {
    switch (state_) {
        case State::Opening:
            close_wanted_ = true;  // once the answer is in
            return;
        case State::OpenedHere:
            state_ = State::Closing;
            firewalld::ask_permission(this, firewalld::kChangeAction, [this](auto permission) {
                if (permission == firewalld::Permission::No) return finish_closing();
                remove_port();
            });
            return;
        case State::Idle:
        case State::OpenAlready:
        case State::Done:
            finish_closing();
            return;
        case State::Closing:
            return;
    }
}

void FirewalldOpening::remove_port() {
    QDBusMessage remove = firewalld::call(firewalld::kZoneInterface, "removePort");
    remove << zone_ << QString::number(port_) << QStringLiteral("tcp");
    firewalld::send(this, remove, kRemoveWaitMs, [this](const QDBusMessage&) { finish_closing(); });
}

void FirewalldOpening::finish_closing() {
    state_ = State::Done;
    emit closed();
}

}  // namespace zorv::app
