// The real window under Xvfb: identity, geometry, the page under its policy, the bridge and
// its allow-list, the command end to end, drops, and the session ending with the app.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileOpenEvent>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMimeData>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/one_instance/instance_claim.h"
#include "app/one_instance/instance_server.h"
#include "app/page_link/page_bridge.h"
#include "app/page_link/page_path.h"
#include "app/page_link/page_paths.h"
#include "app/page_link/transfer_status.h"
#include "app/run.h"
#include "app/startup/render_path.h"
#include "app/window/desktop_app.h"
#include "app/window/shell_page.h"
#include "app_harness.h"
#include "logged_lines.h"
#include "page_script.h"
#include "support/gallery_check.h"
#include "support/http_client.h"
#include "support/jpeg_fixture.h"
#include "support/qr_reader.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using zorv::app::DesktopApp;
using zorv::test::await_script;
using zorv::test::js_path;
using zorv::test::js_string;
using zorv::test::loopback;
using zorv::test::run_script;
using zorv::test::shell_module;

namespace {

// A call of the published object on a web channel client of its own (not the page's), answered
// by the failure message, "ok" for a success, or "no answer".
QString raw_prepare_expression(const QString& paths_json) {
    return QStringLiteral(R"js(new Promise(resolve => new QWebChannel(qt.webChannelTransport, c => {
          c.objects.zorvShell.prepareSelection(%1).then(
              answer => resolve(answer?.error ?? (answer?.qrSvg ? 'ok' : 'no answer')),
              () => resolve('no answer'));
        })))js")
        .arg(paths_json);
}

int mode_of(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

// CPU ticks (user + system) used so far by this process's threads whose name starts with
// `prefix`, and how many such threads there are.
std::pair<long, int> thread_ticks(const std::string& prefix) {
    long ticks = 0;
    int threads = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm_file(task.path() / "comm");
        std::string comm;
        std::getline(comm_file, comm);
        if (comm.rfind(prefix, 0) != 0) continue;
        std::ifstream stat_file(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
        // Fields after the name, which ends at the last ')': state is field 3, utime 14, stime 15.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int number = 3; number <= 15 && fields >> field; ++number) {
            if (number == 14) utime = std::stol(field);
            if (number == 15) stime = std::stol(field);
        }
        ticks += utime + stime;
        ++threads;
    }
    return {ticks, threads};
}

// A second start's hand-over, sent on a thread of its own while this one runs the event loop.
zorv::Result<zorv::app::HandOver> hand_over_from_here(const fs::path& socket,
                                                      const zorv::app::HandOverRequest& request) {
    std::atomic<bool> done = false;
    zorv::Result<zorv::app::HandOver> sent = zorv::fail("");
    std::thread second([&] {
        sent = zorv::app::hand_over(socket, request, std::chrono::seconds(5));
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    second.join();
    return sent;
}

// A script of the test: every document lacks the channel's client, whichever of the two runs
// first (a property that cannot be written again).
QWebEngineScript link_breaker() {
    QWebEngineScript script;
    script.setName("test-link-breaker");
    script.setSourceCode(
        "Object.defineProperty(window, 'QWebChannel', {value: undefined, writable: false});");
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

// A hand-over sent by the user "nobody" from a child process: 0 when the connection ended
// without an answer, another number when it was answered or could not be sent.
int hand_over_from_another_user(const fs::path& socket, const std::string& message) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        if (::write(fd, message.data(), message.size()) != ssize_t(message.size())) ::_exit(4);
        char answer[64];
        ::_exit(::read(fd, answer, sizeof answer) <= 0 ? 0 : 5);
    }
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::waitpid(child, &status, WNOHANG) != child) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return 6;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 7;
}

}  // namespace

class AppTest : public zorv::test::AppHarness {
    Q_OBJECT

  private slots:
    void init() {
        temp_ = std::make_unique<zorv::test::TempDir>();
        status_times_ = {};
    }
    void cleanup() {
        app_.reset();
        temp_.reset();
    }

    void identityAndWindowGeometry() {
        open_window(*temp_ / "data");
        auto& window = app_->window();
        QCOMPARE(QApplication::applicationName(), QString("ZORV Helper"));
        QCOMPARE(QApplication::applicationVersion(), QString("0.1.1"));
        QCOMPARE(QGuiApplication::desktopFileName(), QString("com.zorvr.helper"));
        const QImage icon(":/icon/app-1024.png");
        QCOMPARE(icon.size(), QSize(1024, 1024));
        QCOMPARE(icon.format(), QImage::Format_ARGB32);
        QCOMPARE(icon.pixelColor(0, 0).alpha(), 0);  // transparent corner, drawn tile inside
        QCOMPARE(icon.pixelColor(512, 512).alpha(), 255);
        QCOMPARE(QApplication::windowIcon().availableSizes(), (QList<QSize>{{256, 256}, {64, 64}}));

        QCOMPARE(window.objectName(), QString("main"));
        QCOMPARE(window.windowTitle(), QString("ZORV"));
        QCOMPARE(window.size(), QSize(500, 560));
        QCOMPARE(window.minimumSize(), QSize(420, 500));
        QCOMPARE(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        window.resize(300, 200);
        QTRY_COMPARE(window.size(), QSize(420, 500));
        window.resize(900, 800);
        QTRY_COMPARE(window.size(), QSize(900, 800));
    }

    void pageLoadsFromTheEmbeddedOriginUnderItsPolicy() {
        // A listener of our own on loopback: the page must never reach it.
        QTcpServer outside;
        QVERIFY(outside.listen(QHostAddress::LocalHost));
        const QString outside_url = QString("http://127.0.0.1:%1/").arg(outside.serverPort());

        open_window(*temp_ / "data");
        QCOMPARE(page().url().toString(), QString("zorv://app/index.html"));
        QCOMPARE(run_script(page(), "document.title").toString(), QString("ZORV"));
        QCOMPARE(
            run_script(page(), "document.querySelector('#choose').textContent.trim()").toString(),
            QString("Select folder"));

        // Served with their types: a stylesheet applies only as text/css, a module loads only
        // with a script type.
        QCOMPARE(run_script(page(), "getComputedStyle(document.body).backgroundColor").toString(),
                 QString("rgb(14, 15, 16)"));
        const auto module = await_script(page(), shell_module() + ".insideShell()");
        QCOMPARE(module["value"].toBool(), true);
        const auto missing = await_script(page(), "fetch('assets/missing.js').then(r => r.status)");
        QCOMPARE(missing["ok"].toBool(), false);

        const auto data_image = await_script(
            page(),
            "new Promise((resolve, reject) => { const image = new Image();"
            " image.onload = () => resolve(image.naturalWidth); image.onerror = () => "
            "reject('blocked');"
            " image.src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent("
            "'<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"7\" height=\"5\"/>'); })");
        QCOMPARE(data_image["value"].toInt(), 7);

        const auto connection =
            await_script(page(), "fetch(" + js_string(outside_url) + ").then(r => r.status)");
        QCOMPARE(connection["ok"].toBool(), false);
        const auto inline_script =
            await_script(page(),
                         "new Promise(resolve => { window.__inline = false; const s = "
                         "document.createElement('script');"
                         " s.textContent = 'window.__inline = true'; document.body.append(s);"
                         " setTimeout(() => resolve(window.__inline), 100); })");
        QCOMPARE(inline_script["value"].toBool(), false);

        QSignalSpy refused(qobject_cast<zorv::app::ShellPage*>(&page()),
                           &zorv::app::ShellPage::navigationRefused);
        run_script(page(), "location.href = " + js_string(outside_url));
        QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 1, 10000);
        QCOMPARE(refused[0][0].toUrl().toString(), outside_url);
        QCOMPARE(page().url().toString(), QString("zorv://app/index.html"));
        QVERIFY(!outside.hasPendingConnections());
        QVERIFY(!outside.waitForNewConnection(200));
    }

    void thePublishedObjectIsTheAllowList() {
        open_window(*temp_ / "data");
        auto& bridge = app_->window().bridge();
        // What the web channel publishes: every public method, signal and slot, and every
        // property, QObject's own included.
        QStringList published;
        const QMetaObject* meta = bridge.metaObject();
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.access() != QMetaMethod::Public) continue;
            const char* kinds[] = {"method", "signal", "slot", "constructor"};
            published << QString("%1 %2").arg(kinds[method.methodType()],
                                              QString::fromLatin1(method.methodSignature()));
        }
        for (int i = 0; i < meta->propertyCount(); ++i)
            published << QString("property %1").arg(meta->property(i).name());
        published.sort();
        QCOMPARE(published,
                 (QStringList{"method chooseFolder(QString)", "method pageReady()",
                              "method prepareOpened()", "method prepareSelection(QJsonValue)",
                              "property objectName", "property onMac", "property preparedFolder",
                              "signal destroyed()", "signal destroyed(QObject*)",
                              "signal dragDrop(QString,QStringList)", "signal notice(QString)",
                              "signal objectNameChanged(QString)",
                              "signal preparationProgress(qlonglong,qlonglong,QString)",
                              "signal selectionsWaiting(int)",
                              "signal transferStatus(QString,qlonglong,qlonglong,QString,int)",
                              "slot deleteLater()"}));

        // A page script that sends the channel's own messages cannot run a signal or a method
        // that is not there, and cannot destroy the object. The channel handles messages in
        // order: once a later call is answered, the earlier ones are done with.
        QSignalSpy drags(&bridge, &zorv::app::PageBridge::dragDrop);
        const auto raw = await_script(page(), R"js(new Promise(resolve => {
            const transport = qt.webChannelTransport;
            const own = transport.onmessage;
            let methods = null;
            transport.onmessage = m => {
              const data = typeof m.data === 'string' ? JSON.parse(m.data) : m.data;
              if (data.id === 80) {
                transport.onmessage = own;
                return resolve(methods);
              }
              if (data.id !== 77) return own(m);
              const zorv = data.data.zorvShell;
              methods = zorv.methods.map(([name]) => name).sort();
              const signal = zorv.signals.find(([name]) => name === 'dragDrop')[1];
              for (const method of [signal, 9999])
                transport.send(JSON.stringify({type: 6, id: 78, object: 'zorvShell', method,
                                               args: ['drop', ['/tmp']]}));
              transport.send(JSON.stringify({type: 6, id: 79, object: 'zorvShell',
                  method: zorv.methods.find(([name]) => name === 'deleteLater')[1], args: []}));
              transport.send(JSON.stringify({type: 6, id: 80, object: 'zorvShell',
                  method: 'prepareOpened', args: []}));
            };
            transport.send(JSON.stringify({type: 3, id: 77}));
          }))js");
        QVERIFY(raw["ok"].toBool());
        QVERIFY(raw["value"].toArray().contains("prepareSelection"));
        QCOMPARE(drags.count(), 0);
        QPointer<zorv::app::PageBridge> alive(&bridge);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!alive.isNull());
        for (QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<QFileDialog*>(widget) || !widget->isVisible());
    }

    void folderPickerAnswersWithTheChosenFolderOrNull() {
        open_window(*temp_ / "data");
        fs::create_directories(*temp_ / "Shoot");
        const QString open =
            shell_module() + ".openFolderPicker({title: 'Select your JPEG folder'})";

        run_script(
            page(),
            "window.__pick = null; (async () => { window.__pick = JSON.stringify({v: await " +
                open + "}); })()");
        QFileDialog* picker = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((picker = visible_picker()) != nullptr, 5000);
        QCOMPARE(picker->windowTitle(), QString("Select your JPEG folder"));
        QCOMPARE(picker->fileMode(), QFileDialog::Directory);
        // A second request while it is open does not stack another picker: it gets no folder.
        const auto second = await_script(page(), open);
        QCOMPARE(second["ok"].toBool(), true);
        QVERIFY(second["value"].isNull());
        int pickers = 0;
        for (auto* dialog : app_->window().findChildren<QFileDialog*>())
            pickers += dialog->isVisible();
        QCOMPARE(pickers, 1);
        picker->setDirectory(QString::fromStdString((*temp_ / "Shoot").string()));
        static_cast<QDialog*>(picker)->accept();
        QTRY_COMPARE(
            run_script(page(), "window.__pick").toString(),
            QString(R"({"v":"%1"})").arg(QString::fromStdString((*temp_ / "Shoot").string())));

        run_script(
            page(),
            "window.__pick = null; (async () => { window.__pick = JSON.stringify({v: await " +
                open + "}); })()");
        QTRY_VERIFY_WITH_TIMEOUT((picker = visible_picker()) != nullptr, 5000);
        picker->reject();
        QTRY_COMPARE(run_script(page(), "window.__pick").toString(), QString(R"({"v":null})"));
    }

    void emptySelectionRejectsWithoutProgress() {
        open_window(*temp_ / "data");
        const auto result = prepare("[]");
        QCOMPARE(result["ok"].toBool(), false);
        QCOMPARE(result["error"].toString(), QString("Drop JPEG images or select a folder."));
        // Progress would have come before the answer.
        QCOMPARE(progress().size(), 0);
    }

    void hostileArgumentsGetMessages() {
        open_window(*temp_ / "data");
        const QString not_paths = QString::fromUtf8(zorv::app::kPathsArgumentError);
        const struct {
            const char* paths;
            QString message;
        } cases[] = {
            {"'x'", not_paths},
            {"[1, 2]", not_paths},
            {"{}", not_paths},
            {"['/a', null]", not_paths},
            {"['file://otherhost/x']", "Only files and folders on this computer can be prepared."},
            {"Array.from({length: 100000}, (_, i) => '/nowhere/' + i + '.jpg')",
             "Cannot access image: No such file or directory (os error 2)"},
            {"['/tmp\\u0000/x.jpg']", ""},
        };
        for (const auto& c : cases) {
            const auto result = await_script(page(), raw_prepare_expression(c.paths), 60000);
            QVERIFY(result["ok"].toBool());
            const QString message = result["value"].toString();
            QVERIFY2(message != "ok" && message != "no answer" && !message.isEmpty(), c.paths);
            if (!c.message.isEmpty()) QCOMPARE(message, c.message);
        }
        QVERIFY(prepared_entries().empty());
    }

    void preparesAFolderAndServesItBehindTheQrCode() {
        open_window(*temp_ / "data");
        const fs::path folder = photo_folder("Beach day", 5);
        const auto result = prepare("[" + js_string(QString::fromStdString(folder.string())) + "]");
        QVERIFY2(result["ok"].toBool(), qPrintable(result["error"].toString()));
        const QJsonObject info = result["value"].toObject();
        QCOMPARE(info.keys(), (QStringList{"expiresInSeconds", "qrSvg"}));
        QCOMPARE(info["expiresInSeconds"].toInt(), 3600);

        const QJsonArray messages = progress();
        QCOMPARE(messages.size(), 6);
        for (int i = 0; i < messages.size(); ++i) {
            QCOMPARE(messages[i]["completed"].toInt(), i);
            QCOMPARE(messages[i]["total"].toInt(), 5);
        }

        const std::string link =
            zorv::test::decode_qr_svg(info["qrSvg"].toString().toStdString(), temp_->path());
        const auto url = zorv::test::split_url(zorv::test::pairing_link_url(link));
        const auto manifest =
            zorv::test::http_request(url.port, "GET", url.target + "manifest.json");
        QCOMPARE(manifest.status, 200u);
        QVERIFY(manifest.body.find("\"title\":\"Beach day\"") != std::string::npos);

        // Nobody else on the computer can read the galleries: the data folder is this user's
        // alone, and so is every file of the gallery.
        QCOMPARE(mode_of(*temp_ / "data"), 0700);
        const auto galleries = prepared_entries();
        QCOMPARE(galleries.size(), std::size_t(1));
        QCOMPARE(mode_of(galleries[0] / "manifest.json"), 0600);
        for (const auto& image : fs::directory_iterator(galleries[0] / "images"))
            QCOMPARE(mode_of(image.path()), 0600);

        // Closing the window leaves no window open, so the event loop ends (Qt emits that only
        // inside exec), and the app's parts go with it, the session among them.
        QVERIFY(QApplication::quitOnLastWindowClosed());
        QVERIFY(app_->window().close());
        QStringList open;
        for (QWindow* window : QGuiApplication::topLevelWindows())
            if (window->isVisible())
                open << window->objectName() + "/" + window->metaObject()->className() + "/" +
                            QString::number(window->type());
        QVERIFY2(open.isEmpty(), qPrintable(open.join(", ")));
        app_.reset();
        QVERIFY(!zorv::test::can_connect(url.port));
    }

    void progressArrivesWhileTheGalleryIsPrepared() {
        open_window(*temp_ / "data");
        const fs::path folder = *temp_ / "Large";
        for (int i = 0; i < 6; ++i)
            zorv::test::write_jpeg(folder / ("big" + std::to_string(i) + ".jpg"),
                                   {.width = 3000, .height = 2000});
        run_script(page(), "(async () => { const shell = " + shell_module() +
                               "; const channel = new shell.Channel(); window.__progress = []; "
                               "window.__done = false;"
                               " channel.onmessage = m => window.__progress.push(m);"
                               " await shell.prepareSelection([" +
                               js_path(folder) +
                               "], channel).catch(() => {}); window.__done = true; })()");
        // Some progress is seen before the call has ended.
        QTRY_VERIFY_WITH_TIMEOUT(
            run_script(page(), "window.__progress.length > 0 && !window.__done").toBool() ||
                run_script(page(), "window.__done").toBool(),
            30000);
        QCOMPARE(run_script(page(), "window.__done").toBool(), false);
        QTRY_VERIFY_WITH_TIMEOUT(run_script(page(), "window.__done").toBool(), 60000);
        QCOMPARE(progress().size(), 7);
    }

    void unknownDataFolderRejects() {
        open_window(std::nullopt);
        const auto result =
            prepare("[" + js_string(QString::fromStdString(photo_folder("Set", 2).string())) + "]");
        QCOMPARE(result["ok"].toBool(), false);
        QCOMPARE(result["error"].toString(), QString("unknown path"));
        QCOMPARE(progress().size(), 0);
    }

    // The information dialog says where the galleries go, the home folder written "~" only
    // where the data folder lies inside it: not where its name merely begins the same way.
    void theInformationDialogSaysWhereGalleriesAreSaved() {
#ifdef __APPLE__
        QSKIP("the Mac's texts name its Application Support folder");
#endif
        const fs::path home = *temp_ / "ann", beside = *temp_ / "ann-data";
        const QByteArray home_before = qgetenv("HOME");
        const auto restore_home = qScopeGuard([&] { qputenv("HOME", home_before); });
        qputenv("HOME", QByteArray::fromStdString(home.string()));
        const struct {
            fs::path data_folder;
            QString shown;
        } rows[] = {
            {beside / "com.zorvr.helper",
             QString::fromStdString((beside / "com.zorvr.helper" / "prepared").string())},
            {home / ".local" / "share" / "com.zorvr.helper",
             "~/.local/share/com.zorvr.helper/prepared"},
        };
        for (const auto& row : rows) {
            open_window(row.data_folder);
            run_script(page(), "document.getElementById('info').click()");
            QTRY_VERIFY(run_script(page(), "document.getElementById('info-dialog').open").toBool());
            QTRY_COMPARE(
                run_script(page(), "document.getElementById('saved-in').textContent").toString(),
                "Saved in " + row.shown + "/");
            app_.reset();
        }
    }

    void windowDrawsWithTheSoftwareSceneGraphUnderXvfb() {
        // Under Xvfb OpenGL is Mesa's llvmpipe, a rasteriser on the CPU: the app has chosen Qt
        // Quick's software renderer for the view before the window was built.
        open_window(*temp_ / "data");
        QTRY_VERIFY(app_->window().focusProxy() != nullptr);
        QVERIFY(app_->window().focusProxy()->inherits("QQuickWidget"));
        QList<QQuickWindow*> scenes;
        for (QWindow* window : QGuiApplication::allWindows())
            if (auto* scene = qobject_cast<QQuickWindow*>(window)) scenes << scene;
        QCOMPARE(scenes.size(), 1);
        QCOMPARE(scenes.first()->rendererInterface()->graphicsApi(),
                 QSGRendererInterface::Software);

        // It draws the page: the page's background where nothing else is.
        auto& window = app_->window();
        QTRY_COMPARE_WITH_TIMEOUT(window.grab().toImage().pixelColor(4, window.height() - 4),
                                  QColor(14, 15, 16), 10000);

        // While the page animates (the loading screen's sliding bar, a new frame every vsync),
        // the OpenGL rasteriser's threads, if the driver started any, do no work.
        QSignalSpy started(scenes.first(), &QQuickWindow::afterRendering);
        run_script(page(), R"js(
            for (const id of ['start', 'loading', 'ready'])
                document.getElementById(id).hidden = id !== 'loading';
        )js");
        QTRY_VERIFY_WITH_TIMEOUT(started.count() >= 2, 10000);  // the animation runs
        QSignalSpy frames(scenes.first(), &QQuickWindow::afterRendering);
        const long before = thread_ticks("llvmpipe").first;
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 20, 20000);
        const auto [after, threads] = thread_ticks("llvmpipe");
        QVERIFY2(
            after == before,
            qPrintable(
                QString("%1 llvmpipe threads used %2 ticks").arg(threads).arg(after - before)));
    }

    void dropsReachThePageAsCopiesWithExactLocalPaths() {
        open_window(*temp_ / "data");
        QSignalSpy drags(&app_->window().bridge(), &zorv::app::PageBridge::dragDrop);
        const QString folder = QString::fromStdString((*temp_ / "a folder").string());
        const QString file = QString::fromStdString((*temp_ / "b.jpg").string());
        const std::string odd = (*temp_ / "Caf\xE9").string();  // not UTF-8
        const QUrl odd_url =
            QUrl::fromEncoded("file://" + QByteArray::fromStdString(odd).toPercentEncoding("/"));
        const QList<QUrl> urls{QUrl::fromLocalFile(folder),
                               QUrl::fromLocalFile(file),
                               QUrl("https://example.invalid/c.jpg"),
                               QUrl("file://otherhost/x"),
                               QUrl("file:Relative"),
                               odd_url};

        // Shift makes the source propose Move; the answer is Copy all the same.
        for (const char* kind : {"enter", "over", "drop"}) {
            Qt::DropAction answer = Qt::IgnoreAction;
            QVERIFY2(drag(kind, urls, Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier, &answer),
                     kind);
            QCOMPARE(answer, Qt::CopyAction);
        }
        QCOMPARE(drags.count(), 3);
        QCOMPARE(drags[0][0].toString(), QString("enter"));
        QCOMPARE(drags[1][0].toString(), QString("over"));
        QCOMPARE(drags[2][0].toString(), QString("drop"));
        const QString odd_text = QString::fromStdString(zorv::app::path_for_page(odd));
        QVERIFY(odd_text.startsWith("file:///"));
        QCOMPARE(drags[2][1].toStringList(), (QStringList{folder, file, odd_text}));

        // A source that offers only a move is refused.
        QVERIFY(!drag("enter", urls, Qt::MoveAction));
        QCOMPARE(drags.count(), 3);
        // The engine did not open the dropped file itself.
        QCOMPARE(page().url().toString(), QString("zorv://app/index.html"));
    }

    void theDragMarkFollowsDragsThatLeaveOrDropNothing() {
        open_window(*temp_ / "data");
        const QList<QUrl> folder{
            QUrl::fromLocalFile(QString::fromStdString(temp_->path().string()))};
        // The page's own script hears the drag: the channel client was there before it ran.
        QVERIFY(drag("enter", folder));
        QTRY_VERIFY(page_state()["dragging"].toBool());
        QVERIFY(drag("leave", {}));
        QTRY_VERIFY(!page_state()["dragging"].toBool());

        QVERIFY(drag("enter", folder));
        QTRY_VERIFY(page_state()["dragging"].toBool());
        QVERIFY(drag("drop", {QUrl("https://example.invalid/c.jpg")}));
        // The page has handled the drop once the mark is gone: it started nothing.
        QTRY_VERIFY(!page_state()["dragging"].toBool());
        QCOMPARE(page_state()["screen"].toString(), QString("start"));
        QVERIFY(page_state()["error"].isNull());
    }

    void aFolderWhoseNameIsNotUtf8IsPreparedByItsExactBytes() {
        open_window(*temp_ / "data");
        const fs::path folder = *temp_ / "Caf\xE9";
        for (int i = 0; i < 2; ++i)
            zorv::test::write_jpeg(folder / ("p" + std::to_string(i) + ".jpg"));
        const QList<QUrl> urls{QUrl::fromEncoded(
            "file://" + QByteArray::fromStdString(folder.string()).toPercentEncoding("/"))};
        QVERIFY(drag("enter", urls));
        QVERIFY(drag("drop", urls));
        QTRY_VERIFY_WITH_TIMEOUT(!page_state()["qr"].isNull(), 30000);
        QCOMPARE(page_state()["screen"].toString(), QString("ready"));
        expect_one_sound_gallery({{QString::fromUtf8("Caf\uFFFD"), 2}});
    }

    void openedPathsArePreparedAsADropOnEveryScreen() {
        const fs::path first = photo_folder("First", 2), second = photo_folder("Second", 1),
                       third = photo_folder("Third", 1), empty = *temp_ / "Empty";
        fs::create_directories(empty);
        // Before the page exists: held until it listens.
        build_window(*temp_ / "data");
        app_->open_paths({first});
        wait_until_listening();
        QTRY_VERIFY_WITH_TIMEOUT(!page_state()["qr"].isNull(), 30000);
        const QString first_code = page_state()["qr"].toString();

        // On the ready screen: prepared, and the new code replaces the old one.
        app_->open_paths({second});
        QTRY_VERIFY_WITH_TIMEOUT(page_state()["screen"].toString() == "ready" &&
                                     page_state()["qr"].toString() != first_code,
                                 30000);
        QCOMPARE(prepared_entries().size(), std::size_t(2));

        // A failure's dialog holds what was opened after it until it is closed.
        app_->open_paths({empty});
        app_->open_paths({third});
        QTRY_COMPARE_WITH_TIMEOUT(page_state()["error"].toString(),
                                  QString("No JPEG images remain in the selected folder."), 30000);
        // The page takes an opened selection only when it starts preparing it.
        QCOMPARE(app_->window().bridge().selections_waiting(), std::size_t(1));
        QCOMPARE(prepared_entries().size(), std::size_t(2));
        run_script(page(), "document.querySelector('#error button').click()");
        QTRY_COMPARE_WITH_TIMEOUT(prepared_entries().size(), std::size_t(3), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(page_state()["screen"].toString(), QString("ready"), 30000);
    }

    void theSystemsOpenEventsOfOneRequestAreOneSelection() {
        open_window(*temp_ / "data");
        const auto open_files = [](const std::vector<fs::path>& files) {
            for (const fs::path& file : files) {
                QFileOpenEvent event(QUrl::fromLocalFile(QString::fromStdString(file.string())));
                QApplication::sendEvent(qApp, &event);
            }
        };
        const fs::path a = *temp_ / "Set" / "a.jpg", b = *temp_ / "Set" / "b.jpg",
                       c = *temp_ / "Later" / "c.jpg";
        for (const fs::path& file : {a, b, c})
            zorv::test::write_jpeg(file);
        open_files({a, b});
        QTRY_VERIFY_WITH_TIMEOUT(!page_state()["qr"].isNull(), 30000);
        const QString first_code = page_state()["qr"].toString();
        // A later request is a selection of its own, without the files of the first.
        open_files({c});
        QTRY_VERIFY_WITH_TIMEOUT(page_state()["screen"].toString() == "ready" &&
                                     page_state()["qr"].toString() != first_code,
                                 30000);
        QCOMPARE(galleries_by_title(), (std::map<QString, int>{{"Set", 2}, {"Later", 1}}));
    }

    void aFolderChosenInThePickerKeepsTheBytesOfItsName() {
        open_window(*temp_ / "data");
        const fs::path folder = *temp_ / "Caf\xE9";  // not UTF-8
        for (int i = 0; i < 2; ++i)
            zorv::test::write_jpeg(folder / ("p" + std::to_string(i) + ".jpg"));
        run_script(page(), "document.getElementById('choose').click()");
        QFileDialog* picker = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((picker = visible_picker()) != nullptr, 5000);
        // Qt's own picker holds the name as text, which has lost its bytes (and it would not
        // take it: no folder of that text exists); a desktop's picker answers as this one does.
        picker->setDirectory(QString::fromStdString(temp_->path().string()));
        auto* name = picker->findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(name != nullptr);
        name->setText(QFile::decodeName(QByteArray::fromStdString(folder.filename().string())));
        QCOMPARE(picker->selectedFiles(),
                 QStringList{QFile::decodeName(QByteArray::fromStdString(folder.string()))});
        picker->QDialog::accept();
        QTRY_VERIFY_WITH_TIMEOUT(!page_state()["qr"].isNull(), 30000);
        expect_one_sound_gallery({{QString::fromUtf8("Caf\uFFFD"), 2}});
        // The QR code's session serves the previews of that folder.
        const auto url = session_on_screen();
        QCOMPARE(zorv::test::http_request(url.port, "GET", url.target + "manifest.json").status,
                 200u);
    }

    void theStatusLineFollowsThePhonesDownload() {
        open_window(*temp_ / "data");
        drop_folder(photo_folder("Beach", 3));
        QTRY_VERIFY_WITH_TIMEOUT(page_state()["screen"].toString() == "ready", 30000);
        QCOMPARE(page_state()["status"].toString(), QString::fromUtf8("Waiting for your iPhone…"));
        const auto url = session_on_screen();

        const auto manifest =
            zorv::test::http_request(url.port, "GET", url.target + "manifest.json");
        QCOMPARE(manifest.status, 200u);
        QTRY_COMPARE_WITH_TIMEOUT(page_state()["status"].toString(), QString("iPhone connected"),
                                  5000);
        QStringList downloads;
        for (const auto& image : QJsonDocument::fromJson(QByteArray::fromStdString(manifest.body))
                                     .object()["images"]
                                     .toArray())
            downloads << image.toObject()["downloadPath"].toString();
        QCOMPARE(downloads.size(), 3);
        const auto take = [&](const QString& download) {
            const auto image =
                zorv::test::http_request(url.port, "GET", url.target + download.toStdString());
            QCOMPARE(image.status, 200u);
        };
        take(downloads[0]);
        QTRY_COMPARE_WITH_TIMEOUT(page_state()["status"].toString(),
                                  QString("Sending to your iPhone: 1 of 3 photos"), 5000);
        take(downloads[0]);  // the same photo again counts once
        take(downloads[1]);
        QTRY_COMPARE_WITH_TIMEOUT(page_state()["status"].toString(),
                                  QString("Sending to your iPhone: 2 of 3 photos"), 5000);
        take(downloads[2]);
        QTRY_COMPARE_WITH_TIMEOUT(
            page_state()["status"].toString(),
            QString("All 3 photos sent to your iPhone. You can close this window."), 5000);
        // The code stays for a second phone.
        QCOMPARE(page_state()["screen"].toString(), QString("ready"));
        QVERIFY(!page_state()["qr"].isNull());
    }

    void theStatusLineSaysWhatKeepsThePhoneOut() {
        status_times_ = {std::chrono::seconds(2), std::chrono::seconds(1)};
        open_window(*temp_ / "data");
        drop_folder(photo_folder("Beach", 2));
        QTRY_VERIFY_WITH_TIMEOUT(page_state()["screen"].toString() == "ready", 30000);
        const auto url = session_on_screen();
        // Nobody at all after the (here shortened) wait: where to look.
        QTRY_COMPARE_WITH_TIMEOUT(
            page_state()["status"].toString(),
            QString("No iPhone has reached this computer (127.0.0.1, port %1) yet. Check that your "
                    "iPhone is on the same Wi-Fi as this computer, that the network is not a "
                    "guest network that keeps devices apart, and that no firewall blocks ZORV "
                    "Helper.")
                .arg(url.port),
            10000);
        // A phone with the code of an earlier session: the network lets it through.
        const auto old_code = zorv::test::http_request(
            url.port, "GET", "/transfer/00000000000000000000000000000000/manifest.json");
        QCOMPARE(old_code.status, 404u);
        QTRY_COMPARE_WITH_TIMEOUT(page_state()["status"].toString(),
                                  QString("An iPhone reached this computer with an old code. Scan "
                                          "the code on screen with the ZORV app."),
                                  5000);
        // A phone that took the list and then went quiet.
        QCOMPARE(zorv::test::http_request(url.port, "GET", url.target + "manifest.json").status,
                 200u);
        QTRY_COMPARE_WITH_TIMEOUT(
            page_state()["status"].toString(),
            QString("Your iPhone stopped at 0 of 2 photos. Keep the ZORV app open on your iPhone "
                    "until it has them all."),
            10000);
    }

    void aSecondStartIsNotAnsweredOnceTheWindowCloses() {
        open_window(*temp_ / "data");
        zorv::app::InstanceServer server;
        const fs::path socket = *temp_ / "instance.socket";
        QVERIFY(server.listen(socket));
        std::vector<zorv::app::HandOverRequest> opened;
        connect(&server, &zorv::app::InstanceServer::pathsOpened, this,
                [&](const std::vector<fs::path>& paths, const std::string& token) {
                    opened.push_back({paths, token});
                });
        const auto hand_over = [&](const zorv::app::HandOverRequest& request) {
            return hand_over_from_here(socket, request);
        };
        const auto sent = hand_over({{"/Shoot"}, "token-1"});
        QVERIFY(sent && *sent == zorv::app::HandOver::Delivered);
        QCOMPARE(opened.size(), std::size_t(1));
        QVERIFY(opened[0] == (zorv::app::HandOverRequest{{"/Shoot"}, "token-1"}));

        // A second start that gave up waiting (it closed) is not acted on later.
        {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, socket.c_str());
            QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            const std::string message = *zorv::app::encode_hand_over({{"/Late"}, ""});
            QCOMPARE(::write(fd, message.data(), message.size()), ssize_t(message.size()));
            ::close(fd);
        }
        // Handled in order: the next start is answered after the one that gave up.
        QVERIFY(hand_over({{"/Next"}, ""}));
        QCOMPARE(opened.size(), std::size_t(2));
        QVERIFY(opened[1] == (zorv::app::HandOverRequest{{"/Next"}, ""}));

        // Once the window closes, a second start finds nobody: it becomes the next window. The
        // app's own wiring from here on (its paths would start preparations in the page).
        app_->answer_second_starts(server);
        QVERIFY(app_->window().close());
        const auto after_close = hand_over({{"/After"}, ""});
        QVERIFY(after_close && *after_close == zorv::app::HandOver::NoInstance);
        QCOMPARE(opened.size(), std::size_t(2));
    }

    // Whatever stands at the socket's place (a folder, a file, a FIFO) gives way to the
    // listener, and a connection from another user is dropped unheard even where the folder
    // would let it in.
    void theSocketsPlaceIsTakenAndOnlyThisUserIsHeard() {
        std::vector<fs::path> opened;
        const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> squatters =
            {{"folder", [](const fs::path& at) { fs::create_directories(at / "inside"); }},
             {"file", [](const fs::path& at) { std::ofstream(at) << "squatted"; }},
             {"fifo", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }}};
        std::vector<std::unique_ptr<zorv::app::InstanceServer>> servers;
        for (const auto& [kind, squat] : squatters) {
            const fs::path socket = *temp_ / kind;
            squat(socket);
            QVERIFY2(fs::exists(socket), kind.c_str());
            auto& server = servers.emplace_back(std::make_unique<zorv::app::InstanceServer>());
            const auto listening = server->listen(socket);
            QVERIFY2(listening, (kind + ": " + (listening ? "" : listening.error())).c_str());
            connect(server.get(), &zorv::app::InstanceServer::pathsOpened, this,
                    [&](const std::vector<fs::path>& paths, const std::string&) {
                        opened.insert(opened.end(), paths.begin(), paths.end());
                    });
            const auto sent = hand_over_from_here(socket, {{"/From/" + kind}, ""});
            QVERIFY2(sent && *sent == zorv::app::HandOver::Delivered, kind.c_str());
            QCOMPARE(opened.back(), fs::path("/From/" + kind));
        }

        if (::getuid() != 0) QSKIP("connecting as another user needs root");
        const fs::path socket = *temp_ / "file";
        ::chmod(temp_->path().c_str(), 0755);
        ::chmod(socket.c_str(), 0777);
        const std::size_t heard = opened.size();
        QCOMPARE(hand_over_from_another_user(
                     socket, *zorv::app::encode_hand_over({{"/From/another/user"}, ""})),
                 0);
        QCOMPARE(opened.size(), heard);
        // The listener still answers its own user afterwards.
        const auto sent = hand_over_from_here(socket, {{"/From/this/user"}, ""});
        QVERIFY(sent && *sent == zorv::app::HandOver::Delivered);
        QCOMPARE(opened.back(), fs::path("/From/this/user"));
    }

    void closingDuringAPreparationStopsItAndLeavesNoTrace() {
        open_window(*temp_ / "data");
        const fs::path folder = *temp_ / "Large";
        for (int i = 0; i < 40; ++i)
            zorv::test::write_jpeg(folder / ("big" + std::to_string(i) + ".jpg"),
                                   {.width = 3000, .height = 2000});
        run_script(page(), "(async () => { const shell = " + shell_module() +
                               "; const channel = new shell.Channel(); window.__progress = [];"
                               " channel.onmessage = m => window.__progress.push(m);"
                               " shell.prepareSelection([" +
                               js_path(folder) + "], channel); })()");
        QTRY_VERIFY_WITH_TIMEOUT(run_script(page(), "window.__progress.length > 2").toBool(),
                                 30000);
        QVERIFY(app_->window().close());
        app_.reset();                         // what the program does once its window has closed
        QVERIFY(prepared_entries().empty());  // no gallery, no staging folder
    }

    void aRendererThatDiesBringsThePageBackAndEndsTheSession() {
        open_window(*temp_ / "data");
        const auto result = prepare("[" + js_path(photo_folder("Before", 2)) + "]");
        QVERIFY2(result["ok"].toBool(), qPrintable(result["error"].toString()));
        const auto url =
            zorv::test::split_url(zorv::test::pairing_link_url(zorv::test::decode_qr_svg(
                result["value"]["qrSvg"].toString().toStdString(), temp_->path())));
        QVERIFY(zorv::test::can_connect(url.port));

        kill_renderer();
        QTRY_VERIFY_WITH_TIMEOUT(app_->window().bridge().page_is_ready(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(page_state()["error"].toString(),
                                  QString::fromUtf8(zorv::app::kWindowRestartedNotice), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!zorv::test::can_connect(url.port), 10000);

        // After OK, a drop prepares a gallery as usual.
        run_script(page(), "document.querySelector('#error button').click()");
        QTRY_VERIFY(page_state()["error"].isNull());
        drop_folder(photo_folder("After", 2));
        QTRY_VERIFY_WITH_TIMEOUT(page_state()["screen"].toString() == "ready", 30000);
        QCOMPARE(prepared_entries().size(), std::size_t(2));
    }

    void aRendererThatDiesStopsItsPreparationAndKeepsWhatWasOpened() {
        open_window(*temp_ / "data");
        const fs::path large = *temp_ / "Large";
        for (int i = 0; i < 40; ++i)
            zorv::test::write_jpeg(large / ("big" + std::to_string(i) + ".jpg"),
                                   {.width = 3000, .height = 2000});
        drop_folder(large);
        QTRY_VERIFY_WITH_TIMEOUT(
            page_state()["progress"].toString().contains(QRegularExpression("^[1-9]")), 30000);
        // Opened while the page is busy: the page has not taken it yet.
        const fs::path opened = photo_folder("Opened", 2);
        app_->open_paths({opened});
        QCOMPARE(app_->window().bridge().selections_waiting(), std::size_t(1));

        kill_renderer();
        QTRY_VERIFY_WITH_TIMEOUT(app_->window().bridge().page_is_ready(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(page_state()["error"].toString(),
                                  QString::fromUtf8(zorv::app::kWindowRestartedNotice), 30000);
        // The preparation of the page that died stops, and leaves nothing behind.
        QTRY_VERIFY_WITH_TIMEOUT(prepared_entries().empty(), 30000);
        // What was opened is prepared once the notice is read.
        run_script(page(), "document.querySelector('#error button').click()");
        QTRY_VERIFY_WITH_TIMEOUT(page_state()["screen"].toString() == "ready", 30000);
        QCOMPARE(galleries_by_title(), (std::map<QString, int>{{"Opened", 2}}));
    }

    // The page's call for a folder dies with its renderer: a picker left open would take a
    // choice that nobody hears, and keep the new page from opening its own. It closes instead.
    void aFolderPickerOpenWhenThePageDiesClosesWithIt() {
        open_window(*temp_ / "data");
        run_script(page(), "document.getElementById('choose').click()");
        QTRY_VERIFY_WITH_TIMEOUT(visible_picker() != nullptr, 5000);
        kill_renderer();
        QTRY_VERIFY_WITH_TIMEOUT(visible_picker() == nullptr, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(app_->window().bridge().page_is_ready(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(page_state()["error"].toString(),
                                  QString::fromUtf8(zorv::app::kWindowRestartedNotice), 30000);
        run_script(page(), "document.querySelector('#error button').click()");
        QTRY_VERIFY(page_state()["error"].isNull());

        // The page that came back asks for a folder, and what is chosen is prepared.
        const fs::path folder = photo_folder("Chosen", 2);
        run_script(page(), "document.getElementById('choose').click()");
        QFileDialog* picker = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((picker = visible_picker()) != nullptr, 5000);
        picker->setDirectory(QString::fromStdString(folder.string()));
        static_cast<QDialog*>(picker)->accept();
        QTRY_VERIFY_WITH_TIMEOUT(page_state()["screen"].toString() == "ready", 30000);
        QCOMPARE(galleries_by_title(), (std::map<QString, int>{{"Chosen", 2}}));
    }

    // Right after a renderer death the engine's hand-over of the channel's client can miss the
    // page's frame, which then lacks it in every later document. The test takes the client away
    // in the same way: every document from the death on lacks it until the window hands it over.
    void aPageThatComesUpWithoutItsLinkIsLoadedAgain() {
        open_window(*temp_ / "data");
        const zorv::test::LoggedLines logged("zorv.window");
        for (const QWebEngineScript& client : page().scripts().find("qwebchannel"))
            page().scripts().remove(client);
        kill_renderer();
        QTRY_VERIFY_WITH_TIMEOUT(app_->window().bridge().page_is_ready(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(page_state()["error"].toString(),
                                  QString::fromUtf8(zorv::app::kWindowRestartedNotice), 30000);
        QVERIFY2(
            logged.contains("the page came up without its link to the app (missing the channel "
                            "client; 1 of at most 3 loads in a row): loading it again"),
            qPrintable(logged.lines().join('\n')));
        QVERIFY(app_->window().findChild<QLabel*>("stopped") == nullptr);
        // The page that came back works: a drop prepares a gallery.
        run_script(page(), "document.querySelector('#error button').click()");
        drop_folder(photo_folder("After", 2));
        QTRY_VERIFY_WITH_TIMEOUT(page_state()["screen"].toString() == "ready", 30000);
    }

    // A client that never works is given up.
    void aPageThatNeverComesUpWithItsLinkIsGivenUp() {
        open_window(*temp_ / "data");
        const zorv::test::LoggedLines logged("zorv.window");
        page().scripts().insert(link_breaker());
        QSignalSpy loads(&page(), &QWebEnginePage::loadStarted);
        kill_renderer();
        QLabel* stopped = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((stopped = app_->window().findChild<QLabel*>("stopped")), 30000);
        QVERIFY(stopped->isVisible());
        QCOMPARE(stopped->text(), QString::fromUtf8(zorv::app::kWindowStoppedMessage));
        QVERIFY2(logged.contains("; 3 of at most 3 loads in a row): not loading it again"),
                 qPrintable(logged.lines().join('\n')));
        QVERIFY(!app_->window().bridge().page_is_ready());
        // The reload after the death and two more: the window gives up instead of a fourth.
        QCOMPARE(loads.count(), zorv::app::kUnlinkedLoadLimit);
    }

    void aPageThatKeepsDyingIsNotBroughtBackAgain() {
        open_window(*temp_ / "data");
        for (std::size_t death = 1; death <= zorv::app::RendererRestarts::kLimit; ++death) {
            kill_renderer();
            QTRY_VERIFY_WITH_TIMEOUT(app_->window().bridge().page_is_ready(), 30000);
            QTRY_COMPARE_WITH_TIMEOUT(page_state()["error"].toString(),
                                      QString::fromUtf8(zorv::app::kWindowRestartedNotice), 10000);
        }
        QVERIFY(app_->window().findChild<QLabel*>("stopped") == nullptr);
        kill_renderer();
        QLabel* stopped = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((stopped = app_->window().findChild<QLabel*>("stopped")), 30000);
        QVERIFY(stopped->isVisible());
        QCOMPARE(stopped->text(), QString::fromUtf8(zorv::app::kWindowStoppedMessage));
        QCOMPARE(stopped->geometry(), app_->window().rect());
        // Nothing loads the page again: no renderer is started for it.
        QVERIFY(!app_->window().bridge().page_is_ready());
        QCOMPARE(page().renderProcessPid(), qint64(0));
        const QImage shown = app_->window().grab().toImage();
        QCOMPARE(shown.pixelColor(4, 4), QColor(14, 15, 16));
        if (const QByteArray shots = qgetenv("ZORV_WINDOW_SCREENSHOTS"); !shots.isEmpty())
            shown.save(QString::fromUtf8(shots) + "/window-keeps-stopping.png");
    }

    void thePagesConsoleGoesToTheAppsLog() {
        open_window(*temp_ / "data");
        const zorv::test::LoggedLines logged("zorv.page");
        run_script(page(), "console.warn('a warning of the page')");
        QTRY_VERIFY_WITH_TIMEOUT(!logged.lines().isEmpty(), 10000);
        QVERIFY2(logged.lines().first().endsWith("a warning of the page"),
                 qPrintable(logged.lines().first()));
    }

    void dragsBeforeThePageListensAreRefused() {
        open_window(*temp_ / "data");
        QWidget* input = app_->window().focusProxy();
        QVERIFY(input != nullptr);
        QSignalSpy drags(&app_->window().bridge(), &zorv::app::PageBridge::dragDrop);
        // The page is being loaded anew: its input widget is there, nobody listens yet.
        app_->window().bridge().page_lost();
        QVERIFY(!app_->window().bridge().page_is_ready());
        QCOMPARE(app_->window().focusProxy(), input);
        const QList<QUrl> urls{QUrl::fromLocalFile(QString::fromStdString(temp_->path().string()))};
        Qt::DropAction answer = Qt::CopyAction;
        QVERIFY(!drag("enter", urls, Qt::CopyAction | Qt::MoveAction, Qt::NoModifier, &answer));
        QVERIFY(!drag("drop", urls));
        QCOMPARE(drags.count(), 0);
        QCOMPARE(page().url().toString(), QString("zorv://app/index.html"));
    }

    void aDocumentThatIsNotThePageCannotUseTheBridge() {
        open_window(*temp_ / "data");
        const fs::path foreign = photo_folder("Foreign", 1);
        // Whatever runs in the blank document calls the bridge at once, through raw channel
        // messages sent before it is replaced; the answer says whether it ran there.
        const QString calls = QStringLiteral(R"js((() => {
              if (location.href !== 'about:blank' || !window.qt?.webChannelTransport) return false;
              const send = (id, method, args) => qt.webChannelTransport.send(
                  JSON.stringify({type: 6, id, object: 'zorvShell', method, args}));
              send(1, 'prepareSelection', [[%1]]);
              send(2, 'chooseFolder', ['from about:blank']);
              send(3, 'pageReady', []);
              return true;
            })())js")
                                  .arg(js_path(foreign));
        int ran = 0;
        auto connection = connect(&page(), &QWebEnginePage::urlChanged, this, [&](const QUrl& url) {
            if (url.toString() != "about:blank") return;
            page().runJavaScript(calls, [&](const QVariant& sent) { ran += sent.toBool(); });
        });
        for (int round = 0; round < 4; ++round) {
            page().runJavaScript("location.href = 'about:blank'");
            QTRY_COMPARE_WITH_TIMEOUT(ran, round + 1, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(page().url().toString(), QString("zorv://app/index.html"),
                                      10000);
            QTRY_VERIFY_WITH_TIMEOUT(app_->window().bridge().page_is_ready(), 10000);
        }
        disconnect(connection);
        // The page that came back works; what the blank document asked for never happened.
        drop_folder(photo_folder("Back", 1));
        QTRY_VERIFY_WITH_TIMEOUT(page_state()["screen"].toString() == "ready", 30000);
        QVERIFY(app_->window().findChildren<QFileDialog*>().isEmpty());
        QCOMPARE(galleries_by_title(), (std::map<QString, int>{{"Back", 1}}));
    }

    void theBridgeTakesNoCallOfAnotherDocument() {
        open_window(*temp_ / "data");
        auto& bridge = app_->window().bridge();
        bridge.document_changed(false);
        bridge.pageReady();
        QCOMPARE(bridge.state(), zorv::app::PageState::Elsewhere);
        QVERIFY(bridge.prepareSelection(QJsonArray{js_path(photo_folder("X", 1))}).isCanceled());
        QVERIFY(bridge.chooseFolder("Select your JPEG folder").isCanceled());
        QVERIFY(visible_picker() == nullptr);
        // The page itself again: it is loading, and listens once it says so.
        bridge.document_changed(true);
        QCOMPARE(bridge.state(), zorv::app::PageState::Loading);
        bridge.pageReady();
        QCOMPARE(bridge.state(), zorv::app::PageState::Listening);
    }

    void onlyThePageFilesAreServed() {
        open_window(*temp_ / "data");
        const struct {
            const char* address;
            bool image;
            bool served;
        } table[] = {
            {"zorv://app/assets/shell.js", false, true},
            {"zorv://app/assets%2F..%2F..%2Fqtwebchannel%2Fqwebchannel.js", false, false},
            {"zorv://app/assets/%2E%2E/%2E%2E/qtwebchannel/qwebchannel.js", false, false},
            {"zorv://app/..%2Fqtwebchannel%2Fqwebchannel.js", false, false},
            {"zorv://app/assets/.%2E/.%2E/qtwebchannel/qwebchannel.js", false, false},
            {"zorv://app/assets%2F..%2F..%2Ficon%2Fapp-64.png", true, false},
            {"zorv://app/%2E%2E/icon/app-64.png", true, false},
            {"zorv://app/assets/missing.js", false, false},
        };
        for (const auto& row : table) {
            const QString address = js_string(row.address);
            const QString load =
                row.image ? "new Promise(r => { const i = new Image(); i.onload = () => r(true);"
                            " i.onerror = () => r(false); i.src = " +
                                address + "; })"
                          : "import(" + address + ").then(() => true, () => false)";
            const auto loaded = await_script(page(), load);
            QVERIFY(loaded["ok"].toBool());
            QVERIFY2(loaded["value"].toBool() == row.served, row.address);
        }
    }
};

int main(int argc, char** argv) {
    return zorv::test::run_window_test<AppTest>(argc, argv);
}

#include "app_test.moc"
