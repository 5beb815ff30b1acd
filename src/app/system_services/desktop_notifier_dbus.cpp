// org.freedesktop.Notifications: Notify with the last id as replaces_id updates the notification
// in place. The server sends ActionInvoked and NotificationClosed to the connection that posted,
// for every notification of that connection: ours is told apart by its id. A server that
// announces body-markup reads the body as markup, where a file name's '&', '<' and '>' would be
// taken for entities and tags (and a name cut short or the rest of the text underlined): there
// they are escaped. The summary is plain text on every server. The capabilities are asked once,
// before the first notification.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>
#include <optional>

#include "app/identity.h"
#include "app/system_services/desktop_notifier.h"

namespace zorv::app {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kAnswerWaitMs = 5000;

struct Text {
    QString summary, body;
};

QString escaped_for_markup(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == '&') {
            escaped += QLatin1String("&amp;");
        } else if (c == '<') {
            escaped += QLatin1String("&lt;");
        } else if (c == '>') {
            escaped += QLatin1String("&gt;");
        } else {
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace

class DesktopNotifier::Platform : public QObject {
    Q_OBJECT
  public:
    explicit Platform(DesktopNotifier& owner) : owner_(owner) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.connect(kService, kPath, kInterface, "ActionInvoked", this,
                    SLOT(on_action_invoked(uint, QString)));
        bus.connect(kService, kPath, kInterface, "NotificationClosed", this,
                    SLOT(on_closed(uint, uint)));
    }

    ~Platform() override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.disconnect(kService, kPath, kInterface, "ActionInvoked", this,
                       SLOT(on_action_invoked(uint, QString)));
        bus.disconnect(kService, kPath, kInterface, "NotificationClosed", this,
                       SLOT(on_closed(uint, uint)));
    }

    void show(const Text& text) {
        // Until the server has told us the id, a second Notify would make a second
        // notification: the newest text waits for the answer instead.
        if (waiting_) {
            next_ = text;
            return;
        }
        if (!body_markup_) {
            ask_capabilities(text);
            return;
        }
        post(text);
    }

  private slots:
    void on_action_invoked(uint id, const QString& action) {
        if (id != 0 && id == id_ && action == QLatin1String("default")) emit owner_.activated();
    }

    void on_closed(uint id, uint /*reason*/) {
        if (id == id_) id_ = 0;
    }

  private:
    // Asks the server whether it reads markup, then posts `text`. A server that cannot say gets
    // the text as it is, and is asked again the next time.
    void ask_capabilities(const Text& text) {
        waiting_ = true;
        const QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
        auto* watcher = new QDBusPendingCallWatcher(
            QDBusConnection::sessionBus().asyncCall(call, kAnswerWaitMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, text](QDBusPendingCallWatcher* finished) {
                    finished->deleteLater();
                    const QDBusMessage reply = finished->reply();
                    if (reply.type() == QDBusMessage::ReplyMessage && reply.signature() == "as")
                        body_markup_ = reply.arguments().at(0).toStringList().contains(
                            QStringLiteral("body-markup"));
                    waiting_ = false;
                    post(text);
                });
    }

    void post(const Text& text) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
        call << QString::fromUtf8(kProductName) << id_ << QString::fromUtf8(kIdentifier)
             << text.summary
             << (body_markup_.value_or(false) ? escaped_for_markup(text.body) : text.body)
             << QStringList{QStringLiteral("default"),
                            QStringLiteral("Show ") + QString::fromUtf8(kProductName)}
             << QVariantMap{{QStringLiteral("desktop-entry"), QString::fromUtf8(kIdentifier)}}
             << -1;
        waiting_ = true;
        auto* watcher = new QDBusPendingCallWatcher(
            QDBusConnection::sessionBus().asyncCall(call, kAnswerWaitMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher* finished) {
                    finished->deleteLater();
                    waiting_ = false;
                    answered(finished->reply());
                });
    }

    void answered(const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage && reply.signature() == "u") {
            id_ = reply.arguments().at(0).toUInt();
        } else if (!reported_) {
            std::fprintf(stderr, "Desktop notifications are not shown: %s\n",
                         qPrintable(reply.errorMessage()));
            reported_ = true;
        }
        if (next_) {
            const Text text = *next_;
            next_.reset();
            show(text);
        }
    }

    DesktopNotifier& owner_;
    uint id_ = 0;  // the server's id of our notification; 0: none shown
    bool waiting_ = false;
    std::optional<Text> next_;
    std::optional<bool> body_markup_;  // what the server announced; none until it has
    bool reported_ = false;
};

// The bus is not asked for anything until there is something to show: the app's start does not
// wait for it.
DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::show(const QString& summary, const QString& body) {
    if (!platform_) platform_ = std::make_unique<Platform>(*this);
    platform_->show({summary, body});
}

}  // namespace zorv::app

#include "desktop_notifier_dbus.moc"
