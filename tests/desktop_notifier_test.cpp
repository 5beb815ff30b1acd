// DesktopNotifier against a real notification server, dunst, on a session bus of the test's own
// (dunst needs an X display: these cases run under with_display.sh). dunst runs a script for
// every notification it shows, its replacements included; the script's lines are what the
// server received. dunst reads bodies as markup; a stand-in server in the test shows plain text.
#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTest>
#include <QXmlStreamReader>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/system_services/desktop_notifier.h"
#include "support/bus_peers.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

using zorv::app::DesktopNotifier;

// GoogleTest's printer for texts, so a failure shows them.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

constexpr int kDeadlineMs = zorv::test::kBusDeadlineMs;

using zorv::test::Shown;

// Counts the server's NotificationClosed signals, as our own connection receives them.
class ClosedSignals : public QObject {
    Q_OBJECT
  public:
    ClosedSignals() {
        QDBusConnection::sessionBus().connect(
            "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "NotificationClosed", this, SLOT(closed(uint, uint)));
    }
    int count = 0;

  public slots:
    void closed(uint, uint) { ++count; }
};

// A notification server that shows plain text (it does not announce body-markup), on a
// connection of its own: what it was sent, and how often it was asked what it can do.
class PlainTextServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    PlainTextServer()
        : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "plain-server")) {
        started_ = bus_.registerObject("/org/freedesktop/Notifications", this,
                                       QDBusConnection::ExportAllSlots) &&
                   bus_.registerService("org.freedesktop.Notifications");
    }
    ~PlainTextServer() override { QDBusConnection::disconnectFromBus("plain-server"); }
    bool started() const { return started_; }

    std::vector<QString> bodies;
    int capability_calls = 0;

  public slots:
    QStringList GetCapabilities() {
        ++capability_calls;
        return {"actions", "body"};
    }
    uint Notify(const QString&, uint replaces_id, const QString&, const QString&,
                const QString& body, const QStringList&, const QVariantMap&, int) {
        bodies.push_back(body);
        return replaces_id != 0 ? replaces_id : 1;
    }

  private:
    QDBusConnection bus_;
    bool started_ = false;
};

// What a server that reads markup shows for `body`: its text, read by an XML reader (markup is
// XML's syntax); nothing if it is not well-formed.
std::optional<QString> text_of_markup(const QString& body) {
    QXmlStreamReader reader("<markup>" + body + "</markup>");
    QString text;
    while (!reader.atEnd())
        if (reader.readNext() == QXmlStreamReader::Characters) text += reader.text();
    if (reader.hasError()) return std::nullopt;
    return text;
}

class DesktopNotifierTest : public testing::Test {
  protected:
    // dunst, recording each notification shown.
    void start_server() {
        server_.emplace(temp_.path().string());
        ASSERT_TRUE(server_->started());
    }

    std::vector<Shown> shown_until(const QString& body) { return server_->shown_until(body); }
    static QString dunstctl(const QStringList& arguments) {
        return zorv::test::DunstRecorder::dunstctl(arguments);
    }

    zorv::test::TempDir temp_;
    std::optional<zorv::test::DunstRecorder> server_;
};

TEST_F(DesktopNotifierTest, ShowsOneNotificationAndUpdatesItInPlace) {
    start_server();
    DesktopNotifier notifier;
    notifier.show("Preparing photos", "12 of 500");
    notifier.show("Preparing photos", "13 of 500");  // before the server answered the first
    const std::vector<Shown> first = shown_until("13 of 500");
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].app, "ZORV Helper");
    EXPECT_EQ(first[0].summary, "Preparing photos");
    EXPECT_EQ(first[0].body, "12 of 500");
    EXPECT_TRUE(first[0].icon.endsWith("/icons/com.zorvr.helper.png"))
        << first[0].icon.toStdString();
    EXPECT_EQ(first[0].desktop_entry, "com.zorvr.helper");

    notifier.show("All photos sent", "All 500 photos sent to your iPhone");
    const std::vector<Shown> all = shown_until("All 500 photos sent to your iPhone");
    ASSERT_EQ(all.size(), 3u);
    for (const Shown& one : all)
        EXPECT_EQ(one.id, first[0].id) << one.body.toStdString();
    EXPECT_EQ(all.back().summary, "All photos sent");
    EXPECT_EQ(dunstctl({"count", "displayed"}), "1");
    dunstctl({"close-all"});
    EXPECT_EQ(dunstctl({"count", "history"}), "1");
}

TEST_F(DesktopNotifierTest, ActivationReachesOnlyTheNotifierWhoseNotificationWasClicked) {
    start_server();
    DesktopNotifier clicked, other;
    QSignalSpy clicked_spy(&clicked, &DesktopNotifier::activated);
    QSignalSpy other_spy(&other, &DesktopNotifier::activated);
    clicked.show("All photos sent", "All 500 photos sent to your iPhone");
    ASSERT_FALSE(shown_until("All 500 photos sent to your iPhone").empty());
    other.show("Another", "notification of the same connection");
    ASSERT_FALSE(shown_until("notification of the same connection").empty());

    // The default action of the first notification on screen, as a click on it does.
    dunstctl({"action", "0"});
    ASSERT_TRUE(clicked_spy.wait(kDeadlineMs));
    // Both notifiers received the same signal in the same dispatch.
    QCoreApplication::processEvents();
    EXPECT_EQ(clicked_spy.count(), 1);
    EXPECT_EQ(other_spy.count(), 0);
}

TEST_F(DesktopNotifierTest, AClosedNotificationIsNotReplacedButPostedAnew) {
    start_server();
    DesktopNotifier notifier;
    ClosedSignals closed;
    notifier.show("Photos ready", "500 photos ready for your iPhone");
    const std::vector<Shown> first = shown_until("500 photos ready for your iPhone");
    ASSERT_EQ(first.size(), 1u);
    dunstctl({"close-all"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count == 1; }, kDeadlineMs));
    QCoreApplication::processEvents();

    notifier.show("All photos sent", "All 500 photos sent to your iPhone");
    const std::vector<Shown> both = shown_until("All 500 photos sent to your iPhone");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_NE(both[1].id, first[0].id);
}

// A message naming files whose names look like markup reaches the screen as the names are,
// on a server that reads bodies as markup and on one that shows plain text; the server is asked
// what it can do once.
TEST_F(DesktopNotifierTest, FileNamesInAMessageAreShownAsTheyAre) {
    const std::vector<QString> messages = {
        "IMG_<0042> final <Anna & Ben>.jpg could not be read.",
        "<u>Holiday</u> 2024.jpg could not be read.",
        "AT&amp;T offsite.jpg & AT&T onsite.jpg could not be read.",
    };
    for (const bool markup : {true, false}) {
        SCOPED_TRACE(markup ? "a server that reads markup" : "a server that shows plain text");
        std::optional<PlainTextServer> plain;
        // The text on screen of the n-th notification (from 1), once there is one.
        std::function<std::optional<QString>(std::size_t)> shown;
        if (markup) {
            start_server();
            shown = [&](std::size_t n) -> std::optional<QString> {
                const std::vector<Shown> all = server_->shown_at_least(n);
                if (all.size() < n) return std::nullopt;
                return text_of_markup(all[n - 1].body);
            };
        } else {
            plain.emplace();
            ASSERT_TRUE(plain->started());
            shown = [&](std::size_t n) -> std::optional<QString> {
                if (!QTest::qWaitFor([&] { return plain->bodies.size() >= n; }, kDeadlineMs))
                    return std::nullopt;
                return plain->bodies[n - 1];
            };
        }
        DesktopNotifier notifier;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            SCOPED_TRACE(messages[i].toStdString());
            notifier.show(QString::fromUtf8("Couldn’t prepare your gallery"), messages[i]);
            EXPECT_EQ(shown(i + 1), messages[i]);
        }
        if (plain) {
            EXPECT_EQ(plain->capability_calls, 1);
        }
        server_.reset();
    }
}

TEST_F(DesktopNotifierTest, WithoutAServerNothingIsShownAndOneLineSaysSo) {
    zorv::test::StderrCapture stderr_text;
    DesktopNotifier notifier;
    QSignalSpy activated(&notifier, &DesktopNotifier::activated);
    notifier.show("Photos ready", "500 photos ready for your iPhone");
    notifier.show("All photos sent", "All 500 photos sent to your iPhone");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stderr_text.text().empty(); }, kDeadlineMs));
    // The second Notify left after the first failed; a round trip on the same connection
    // returns after its answer came.
    QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.DBus");
    QCoreApplication::processEvents();
    notifier.show("Again", "and again");
    QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.DBus");
    QCoreApplication::processEvents();

    const std::string text = stderr_text.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("Desktop notifications are not shown"), std::string::npos) << text;
    EXPECT_EQ(activated.count(), 0);
}

}  // namespace

#include "desktop_notifier_test.moc"
