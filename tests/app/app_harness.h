// What the real-window tests share: the real app on a data folder of the test's own, sessions
// on 127.0.0.1, and a person's ways into it (drags, the page's state, the QR code on screen).
#pragma once

#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/page_link/page_bridge.h"
#include "app/page_link/transfer_status.h"
#include "app/run.h"
#include "app/startup/render_path.h"
#include "app/window/desktop_app.h"
#include "page_script.h"
#include "support/gallery_check.h"
#include "support/http_client.h"
#include "support/jpeg_fixture.h"
#include "support/qr_reader.h"
#include "support/temp_dir.h"

namespace zorv::test {

namespace fs = std::filesystem;
using zorv::app::DesktopApp;

inline zorv::transfer::StartOptions loopback(
    std::chrono::seconds lifetime = std::chrono::seconds(3600)) {
    return {[] { return zorv::Result<std::array<std::uint8_t, 4>>({127, 0, 0, 1}); }, lifetime};
}

inline QString js_string(const QString& text) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

inline QString js_path(const fs::path& path) {
    return js_string(QString::fromStdString(path.string()));
}

class AppHarness : public QObject {
  protected:
    std::unique_ptr<zorv::test::TempDir> temp_;
    std::unique_ptr<DesktopApp> app_;
    std::optional<fs::path> data_folder_;
    zorv::app::StatusTimes status_times_;
    std::chrono::seconds session_lifetime_{3600};

    QWebEnginePage& page() { return *app_->window().page(); }

    // Builds the real window and waits until its page has loaded and its script has run.
    void open_window(std::optional<fs::path> data_folder) {
        build_window(data_folder);
        wait_until_listening();
    }

    void build_window(std::optional<fs::path> data_folder) {
        data_folder_ = data_folder;
        app_ = std::make_unique<DesktopApp>([this] { return data_folder_; },
                                            loopback(session_lifetime_), status_times_);
        app_->window().show();
    }

    void wait_until_listening() {
        QVERIFY(QTest::qWaitForWindowExposed(&app_->window()));
        QTRY_VERIFY_WITH_TIMEOUT(app_->window().page()->url().toString() == "zorv://app/index.html",
                                 20000);
        QTRY_VERIFY_WITH_TIMEOUT(
            run_script(page(),
                       "document.readyState === 'complete' && typeof QWebChannel === 'function'")
                .toBool(),
            10000);
        // The page's own script has subscribed through the channel.
        QTRY_VERIFY_WITH_TIMEOUT(app_->window().bridge().page_is_ready(), 10000);
    }

    // What the user sees: the shown screen, the error dialog and its message, the drag mark.
    QJsonObject page_state() {
        return QJsonDocument::fromJson(run_script(page(), R"js(JSON.stringify({
                       screen: ['start', 'loading', 'ready'].find(id => !document.getElementById(id).hidden),
                       error: document.getElementById('error').open ?
                           document.getElementById('error-message').textContent : null,
                       dragging: document.body.classList.contains('dragging'),
                       qr: document.querySelector('#qr img')?.getAttribute('src') ?? null,
                       progress: document.getElementById('progress-label').textContent,
                       status: document.getElementById('transfer-status').textContent,
                   }))js")
                                           .toString()
                                           .toUtf8())
            .object();
    }

    // Sends a drag of `urls` to the view's input widget, as the window system delivers it.
    bool drag(const QString& kind, const QList<QUrl>& urls,
              Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier, Qt::DropAction* answer = nullptr) {
        QWidget* target = app_->window().focusProxy();
        if (target == nullptr) return false;
        QMimeData data;
        data.setUrls(urls);
        const QPoint centre = target->rect().center();
        if (kind == "leave") {
            QDragLeaveEvent leave;
            QApplication::sendEvent(target, &leave);
            return true;
        }
        std::unique_ptr<QDropEvent> event;
        if (kind == "enter")
            event = std::make_unique<QDragEnterEvent>(centre, actions, &data, Qt::LeftButton,
                                                      modifiers);
        else if (kind == "over")
            event =
                std::make_unique<QDragMoveEvent>(centre, actions, &data, Qt::LeftButton, modifiers);
        else
            event = std::make_unique<QDropEvent>(centre, actions, &data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(target, event.get());
        if (answer != nullptr) *answer = event->dropAction();
        return event->isAccepted();
    }

    void drop_folder(const fs::path& folder) {
        const QList<QUrl> urls{QUrl::fromLocalFile(QString::fromStdString(folder.string()))};
        QVERIFY(drag("enter", urls));
        QVERIFY(drag("over", urls));
        QVERIFY(drag("drop", urls));
    }

    // Kills the page's renderer and waits until the window has heard of it.
    void kill_renderer() {
        QSignalSpy ended(&page(), &QWebEnginePage::renderProcessTerminated);
        QVERIFY(::kill(static_cast<pid_t>(page().renderProcessPid()), SIGKILL) == 0);
        QVERIFY(ended.wait(20000));
    }

    std::vector<fs::path> prepared_entries() {
        std::vector<fs::path> found;
        const fs::path root = *temp_ / "data" / "prepared";
        if (fs::exists(root))
            for (const auto& entry : fs::directory_iterator(root))
                found.push_back(entry.path());
        return found;
    }

    // The galleries on disk: each one's title and image count.
    std::map<QString, int> galleries_by_title() {
        std::map<QString, int> found;
        for (const auto& gallery : prepared_entries()) {
            const auto manifest = QJsonDocument::fromJson(
                QByteArray::fromStdString(zorv::test::read_bytes(gallery / "manifest.json")));
            found[manifest["title"].toString()] = manifest["imageCount"].toInt();
        }
        return found;
    }

    // The session behind the QR code on screen, read from the code itself.
    zorv::test::UrlParts session_on_screen() {
        const std::string svg =
            QByteArray::fromPercentEncoding(page_state()["qr"].toString().section(',', 1).toUtf8())
                .toStdString();
        return zorv::test::split_url(
            zorv::test::pairing_link_url(zorv::test::decode_qr_svg(svg, temp_->path())));
    }

    // Exactly one gallery is on disk, complete, with this title and image count.
    void expect_one_sound_gallery(const std::map<QString, int>& title_and_count) {
        const auto galleries = prepared_entries();
        QCOMPARE(galleries.size(), std::size_t(1));
        QCOMPARE(zorv::test::gallery_problem(galleries[0]), std::string());
        QCOMPARE(galleries_by_title(), title_and_count);
    }

    fs::path photo_folder(const std::string& name, int count) {
        const fs::path folder = *temp_ / name;
        for (int i = 0; i < count; ++i)
            zorv::test::write_jpeg(folder / ("photo " + std::to_string(i) + ".jpg"));
        return folder;
    }

    // Records the progress of one call in window.__progress and returns its settled result.
    QJsonObject prepare(const QString& paths_json) {
        return await_script(page(), "(async () => { const shell = " + shell_module() +
                                        "; const channel = new shell.Channel();"
                                        " window.__progress = [];"
                                        " channel.onmessage = m => window.__progress.push(m);"
                                        " return shell.prepareSelection(" +
                                        paths_json + ", channel); })()");
    }

    // The folder picker on screen, if any (a closed one may linger until it is deleted).
    QFileDialog* visible_picker() {
        for (auto* dialog : app_->window().findChildren<QFileDialog*>())
            if (dialog->isVisible()) return dialog;
        return nullptr;
    }

    QJsonArray progress() {
        return QJsonDocument::fromJson(
                   run_script(page(), "JSON.stringify(window.__progress)").toString().toUtf8())
            .array();
    }
};

// main() of a window test: the application set up as the program sets it up, then the cases.
template <class Test>
int run_window_test(int argc, char** argv) {
    zorv::app::prepare_process();
    QApplication application(argc, argv);
    zorv::app::apply_identity(application);
    zorv::app::choose_render_path();
    Test test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace zorv::test
