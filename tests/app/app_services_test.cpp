// What the real app asks of the desktop after the QR code, on buses of the test's own
// (with_test_buses.sh) with the portal's stand-in and a real notification server (dunst): the
// computer is kept awake from the start of a preparation until the phone has everything or the
// session ends, whichever way it ends; a notification says how a preparation ended, or that a
// phone has everything, only when the window is not in front; clicking it brings the window back.
#include <QApplication>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "app/window/desktop_app.h"
#include "app_harness.h"
#include "support/bus_peers.h"

namespace {

using zorv::test::InhibitStandIn;
using zorv::test::run_script;
using zorv::test::Shown;

const QString kAwake =
    QStringLiteral("portal-inhibit |12|Handing a gallery to the ZORV app on an iPhone|");

}  // namespace

class AppServicesTest : public zorv::test::AppHarness {
    Q_OBJECT

    std::unique_ptr<InhibitStandIn> portal_;

    // A phone that takes the gallery on screen, every photo of it.
    void take_everything() {
        const auto url = session_on_screen();
        const auto manifest =
            zorv::test::http_request(url.port, "GET", url.target + "manifest.json");
        QCOMPARE(manifest.status, 200u);
        for (const auto& image : QJsonDocument::fromJson(QByteArray::fromStdString(manifest.body))
                                     .object()["images"]
                                     .toArray()) {
            const std::string download = image.toObject()["downloadPath"].toString().toStdString();
            QCOMPARE(zorv::test::http_request(url.port, "GET", url.target + download).status, 200u);
        }
    }

    // Prepares a folder of `count` photographs and waits for its code.
    void prepare(const std::string& name, int count) {
        const QString before = page_state()["qr"].toString();
        drop_folder(photo_folder(name, count));
        QTRY_VERIFY_WITH_TIMEOUT(
            page_state()["screen"].toString() == "ready" && page_state()["qr"].toString() != before,
            30000);
    }

  private slots:
    void init() {
        temp_ = std::make_unique<zorv::test::TempDir>();
        status_times_ = {};
        session_lifetime_ = std::chrono::seconds(3600);
        portal_ = std::make_unique<InhibitStandIn>(ZORV_INHIBIT_STANDIN, QStringList{"--portal"});
        QVERIFY(portal_->started());
    }
    void cleanup() {
        app_.reset();
        portal_.reset();
        temp_.reset();
    }

    void keptAwakeFromThePreparationUntilThePhoneHasEverything() {
        open_window(*temp_ / "data");
        QCOMPARE(portal_->count("portal-inhibit "), 0);
        prepare("Beach", 3);
        QVERIFY(portal_->wait_for(kAwake));
        // The code is on screen and nobody has scanned it: still awake.
        QCOMPARE(portal_->count("portal-close "), 0);
        take_everything();
        QVERIFY(portal_->wait_for("portal-close "));
        QCOMPARE(portal_->count("portal-inhibit "), 1);
    }

    void releasedWhenTheSessionEnds_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("the hour is over") << "expiry";
        QTest::newRow("the page's renderer dies") << "renderer";
        QTest::newRow("the app quits") << "quit";
    }
    void releasedWhenTheSessionEnds() {
        QFETCH(QString, how);
        if (how == "expiry") session_lifetime_ = std::chrono::seconds(3);
        open_window(*temp_ / "data");
        prepare("Beach", 2);
        QVERIFY(portal_->wait_for(kAwake));
        QCOMPARE(portal_->count("portal-close "), 0);
        if (how == "renderer") kill_renderer();
        if (how == "quit") {
            QVERIFY(app_->window().close());
            app_.reset();
        }
        QVERIFY(portal_->wait_for("portal-close "));
        QCOMPARE(portal_->count("portal-inhibit "), 1);
    }

    void aNewGalleryKeepsTheOneInhibitionUntilItsPhoneHasEverything() {
        open_window(*temp_ / "data");
        prepare("First", 2);
        QVERIFY(portal_->wait_for(kAwake));
        app_->open_paths({photo_folder("Second", 2)});
        prepare("Second", 0);
        take_everything();
        QVERIFY(portal_->wait_for("portal-close "));
        QCOMPARE(portal_->count("portal-inhibit "), 1);
        QCOMPARE(portal_->count("portal-close "), 1);
    }

    void notifiesOnlyWhenTheWindowIsNotInFront() {
        zorv::test::DunstRecorder server((*temp_ / "dunst").string());
        QVERIFY(server.started());
        open_window(*temp_ / "data");
        std::filesystem::create_directories(*temp_ / "Empty");
        const std::string no_jpegs = "No JPEG images remain in the selected folder.";

        // The photographer turns to another window; drops still reach this one.
        QWidget other;
        other.setWindowTitle("another program");
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        other.activateWindow();
        QTRY_VERIFY(!app_->window().isActiveWindow());
        drop_folder(*temp_ / "Empty");
        const std::vector<Shown> failed = server.shown_until(QString::fromStdString(no_jpegs));
        QCOMPARE(failed.size(), std::size_t(1));
        QCOMPARE(failed.front().summary, QString::fromUtf8("Couldn’t prepare your gallery"));
        QCOMPARE(failed.front().app, QString("ZORV Helper"));
        run_script(page(), "document.querySelector('#error button').click()");
        QTRY_VERIFY(page_state()["error"].isNull());
        prepare("Behind", 2);
        QVERIFY(!server.shown_until("Scan the QR code with the ZORV app on your iPhone.").empty());
        take_everything();
        const std::vector<Shown> sent = server.shown_until("You can close ZORV Helper.");
        QCOMPARE(sent.size(), std::size_t(3));
        QCOMPARE(sent.back().summary, QString("All 2 photos sent to your iPhone"));
        for (const Shown& one : sent)
            QCOMPARE(one.id, sent.front().id);  // one notification, updated

        // Clicking it brings the window back.
        zorv::test::DunstRecorder::dunstctl({"action", "0"});
        QTRY_VERIFY_WITH_TIMEOUT(app_->window().isActiveWindow(), 10000);

        // In front, the window says it all itself.
        app_->open_paths({photo_folder("In front", 1)});
        QTRY_VERIFY_WITH_TIMEOUT(page_state()["status"].toString().startsWith("Waiting"), 30000);
        take_everything();
        QTRY_COMPARE_WITH_TIMEOUT(
            page_state()["status"].toString(),
            QString("Your photo was sent to your iPhone. You can close this window."), 5000);
        // Behind again: the next notification is the first since the click, so none came while
        // the window was in front (the server hears them in the order they were sent).
        other.activateWindow();
        QTRY_VERIFY(!app_->window().isActiveWindow());
        app_->window().bridge().open_paths({*temp_ / "Empty"});
        const std::vector<Shown> all = server.shown_at_least(4);
        QCOMPARE(all.size(), std::size_t(4));
        QCOMPARE(all.back().body, QString::fromStdString(no_jpegs));
    }
};

int main(int argc, char** argv) {
    if (std::getenv("ZORV_TEST_BUSES") == nullptr) {
        std::fprintf(stderr, "run this test through tests/support/with_test_buses.sh\n");
        return 2;
    }
    return zorv::test::run_window_test<AppServicesTest>(argc, argv);
}

#include "app_services_test.moc"
