// What the real app asks of the desktop after the QR code, on buses of the test's own
// (with_test_buses.sh) with the portal's stand-in and a real notification server (dunst): the
// computer is kept awake from the start of a preparation until the phone has everything or the
// session ends, whichever way it ends (the page's renderer dying mid-preparation included); a
// notification says how a preparation ended, or that a phone has everything, only when the
// window is not in front; clicking it brings the window back; the taskbar never shows more done
// than is.
#include <QApplication>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>
#include <cmath>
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

// Whether each progress shown could stand for photos really done: the i-th value shown needs a
// count k_i with value <= k_i / total, the counts rising with each value (a value is sent once).
// Returns what is wrong, or nothing.
QString runs_ahead(const std::vector<double>& shown, int total) {
    int done = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const int needs =
            std::max(i == 0 ? 0 : done + 1, static_cast<int>(std::ceil(shown[i] * total - 1e-9)));
        if (needs > total && i == 0) return QStringLiteral("%1 shown").arg(shown[i]);
        if (needs > total)
            return QStringLiteral("%1 shown after %2, which already needed %3 of the %4 photos")
                .arg(shown[i])
                .arg(shown[i - 1])
                .arg(done)
                .arg(total);
        done = needs;
    }
    return {};
}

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

    // `count` names for one large photograph: a preparation that lasts a few seconds.
    std::filesystem::path large_photos(const std::string& name, int count) {
        const std::filesystem::path folder = *temp_ / name;
        std::filesystem::create_directories(folder);
        zorv::test::write_jpeg(*temp_ / "large.jpg", {.width = 4000, .height = 3000});
        for (int i = 0; i < count; ++i)
            std::filesystem::create_hard_link(*temp_ / "large.jpg",
                                              folder / ("IMG_" + std::to_string(i) + ".jpg"));
        return folder;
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

    // The preparation stops with its page, and nothing else needs the computer awake.
    void releasedWhenTheRendererDiesDuringAPreparation() {
        open_window(*temp_ / "data");
        drop_folder(large_photos("Large", 60));
        QVERIFY(portal_->wait_for(kAwake));
        QVERIFY(portal_->wait_held(1));
        QTRY_VERIFY_WITH_TIMEOUT(
            page_state()["progress"].toString().contains(QRegularExpression("^[1-9]")), 30000);
        kill_renderer();
        QVERIFY(portal_->wait_for("portal-close "));
        QVERIFY(portal_->wait_held(0));
        // It was stopped mid-way: no gallery, and the computer was not kept awake again.
        QTRY_VERIFY_WITH_TIMEOUT(prepared_entries().empty(), 30000);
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

    // The taskbar during a real preparation: never more done than is, all of it only at the end,
    // and nothing once the code is on screen. Three photographs: a third is not a whole percent.
    void taskbarNeverShowsMoreDoneThanIs() {
        zorv::test::Dock dock;
        QVERIFY(dock.connected());
        open_window(*temp_ / "data");
        prepare("Three", 3);
        const zorv::test::Dock::Update* last = nullptr;
        for (std::size_t n = 1; (last = dock.received(n)) != nullptr; ++n)
            if (!last->properties.value("progress-visible").toBool()) break;
        QVERIFY2(last != nullptr, "the progress was never cleared");
        std::vector<double> shown;
        for (const auto& update : dock.updates()) {
            QCOMPARE(update.app_uri, QString("application://com.zorvr.helper.desktop"));
            if (update.properties.value("progress-visible").toBool())
                shown.push_back(update.properties.value("progress").toDouble());
        }
        QVERIFY(!shown.empty());
        QCOMPARE(shown.back(), 1.0);
        const QString wrong = runs_ahead(shown, 3);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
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
