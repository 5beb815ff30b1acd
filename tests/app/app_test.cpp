// The real window under Xvfb: identity, geometry, the page under its policy, the bridge and
// its allow-list, the command end to end, drops, and the session ending with the app.
#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QWebEnginePage>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "app/desktop_app.h"
#include "app/page_bridge.h"
#include "app/render_path.h"
#include "app/run.h"
#include "page_script.h"
#include "support/http_client.h"
#include "support/jpeg_fixture.h"
#include "support/qr_reader.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using zorv::app::DesktopApp;
using zorv::test::await_script;
using zorv::test::run_script;
using zorv::test::shell_module;

namespace {

zorv::transfer::StartOptions loopback() {
    return {[] {
                return zorv::Result<std::array<std::uint8_t, 4>>({127, 0, 0, 1});
            },
            std::chrono::seconds(3600)};
}

QString js_string(const QString& text) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

// Invokes a command through the page's own bridge module.
QString invoke_expression(const QString& command, const QString& args_json) {
    return shell_module() + ".invoke(" + js_string(command) + ", " + args_json + ")";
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

}  // namespace

class AppTest : public QObject {
    Q_OBJECT

    std::unique_ptr<zorv::test::TempDir> temp_;
    std::unique_ptr<DesktopApp> app_;
    std::optional<fs::path> data_folder_;

    QWebEnginePage& page() { return *app_->window().page(); }

    // Builds the real window and waits until its page has loaded and its script has run.
    void open_window(std::optional<fs::path> data_folder) {
        data_folder_ = data_folder;
        app_ = std::make_unique<DesktopApp>([this] { return data_folder_; }, loopback());
        QSignalSpy loaded(app_->window().page(), &QWebEnginePage::loadFinished);
        app_->window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&app_->window()));
        QVERIFY(loaded.wait(20000));
        QCOMPARE(loaded.first().first().toBool(), true);
        QTRY_VERIFY_WITH_TIMEOUT(
            run_script(page(),
                       "document.readyState === 'complete' && typeof QWebChannel === 'function'")
                .toBool(),
            10000);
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
                                        " return shell.invoke('prepare_selection', {paths: " +
                                        paths_json + ", onProgress: channel}); })()");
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

  private slots:
    void init() { temp_ = std::make_unique<zorv::test::TempDir>(); }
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

        run_script(page(), "location.href = " + js_string(outside_url));
        QTest::qWait(500);
        QCOMPARE(page().url().toString(), QString("zorv://app/index.html"));
        QVERIFY(!outside.hasPendingConnections());
        QVERIFY(!outside.waitForNewConnection(200));
    }

    void commandsOutsideTheAllowListAreRefused() {
        open_window(*temp_ / "data");
        auto& window = app_->window();
        const QSize size = window.size();
        const struct {
            const char* command;
            const char* args;
        } refused[] = {
            {"dialog.save", "{}"},
            {"dialog.message", "{message: 'hi'}"},
            {"dialog.ask", "{}"},
            {"window.set_size", "{width: 100, height: 100}"},
            {"window.set_title", "{title: 'x'}"},
            {"prepare_selection ", "{}"},
        };
        for (const auto& call : refused) {
            const auto result = await_script(page(), invoke_expression(call.command, call.args));
            QCOMPARE(result["ok"].toBool(), false);
            QVERIFY2(result["error"].toString().contains("is not allowed"), call.command);
        }
        // The open dialog is allowed for one folder only.
        const auto files =
            await_script(page(), invoke_expression("dialog.open", "{multiple: true}"));
        QCOMPARE(files["ok"].toBool(), false);
        QCOMPARE(window.size(), size);
        QCOMPARE(window.windowTitle(), QString("ZORV"));
        for (QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<QFileDialog*>(widget) || !widget->isVisible());

        // A page script that reaches the published object itself cannot destroy it.
        QPointer<zorv::app::PageBridge> bridge(&app_->window().bridge());
        run_script(
            page(),
            "new QWebChannel(qt.webChannelTransport, c => c.objects.zorvShell.deleteLater())");
        QTest::qWait(500);
        QVERIFY(!bridge.isNull());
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
        // A second request while it is open does not stack another picker.
        const auto second = await_script(page(), open);
        QCOMPARE(second["ok"].toBool(), false);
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
        QTest::qWait(200);
        QCOMPARE(progress().size(), 0);
    }

    void hostileArgumentsGetMessages() {
        open_window(*temp_ / "data");
        const struct {
            const char* args;
            const char* message_part;
        } cases[] = {
            {"{paths: 'x', onProgress: {__channel: 1}}", "`paths`"},
            {"{paths: [1, 2], onProgress: {__channel: 1}}", "`paths`"},
            {"{paths: ['/nowhere']}", "`onProgress`"},
            {"{paths: ['/nowhere'], onProgress: 'channel'}", "`onProgress`"},
            {"{paths: Array.from({length: 100000}, (_, i) => '/nowhere/' + i + '.jpg'), "
             "onProgress: {__channel: 1}}",
             ""},
            {"{paths: ['/tmp\\u0000/x.jpg'], onProgress: {__channel: 1}}", ""},
        };
        for (const auto& c : cases) {
            const auto result =
                await_script(page(), invoke_expression("prepare_selection", c.args), 60000);
            QCOMPARE(result["ok"].toBool(), false);
            QVERIFY2(result["error"].toString().contains(c.message_part),
                     qPrintable(result["error"].toString()));
            QVERIFY(!result["error"].toString().isEmpty());
        }
        QVERIFY(!fs::exists(*temp_ / "data" / "prepared") ||
                fs::is_empty(*temp_ / "data" / "prepared"));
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
        run_script(page(),
                   "(async () => { const shell = " + shell_module() +
                       "; const channel = new shell.Channel(); window.__progress = []; "
                       "window.__done = false;"
                       " channel.onmessage = m => window.__progress.push(m);"
                       " await shell.invoke('prepare_selection', {paths: [" +
                       js_string(QString::fromStdString(folder.string())) +
                       "], onProgress: channel}).catch(() => {}); window.__done = true; })()");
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

    void renderPathDecision_data() {
        QTest::addColumn<QString>("renderer");  // null: no OpenGL context could be made
        QTest::addColumn<bool>("software");
        const struct {
            const char* name;
            const char* renderer;
            bool software;
        } rows[] = {
            {"no OpenGL at all", nullptr, true},
            {"a renderer without a name", "", true},
            {"Mesa llvmpipe (Xvfb, no GPU)", "llvmpipe (LLVM 15.0.6, 256 bits)", true},
            {"Mesa llvmpipe in capitals", "LLVMPIPE (LLVM 11.0.1, 128 bits)", true},
            {"Mesa softpipe", "softpipe", true},
            {"Mesa classic swrast", "Software Rasterizer", true},
            {"zink on lavapipe",
             "zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
            {"SwiftShader", "SwiftShader Device (Subzero) (0x0000C0DE)", true},
            {"Google SwiftShader", "Google SwiftShader", true},
            {"WSL without a GPU", "D3D12 (Microsoft Basic Render Driver)", true},
            {"Windows GDI", "GDI Generic", true},
            {"Apple software", "Apple Software Renderer", true},
            {"Intel on Mesa", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
            {"AMD on Mesa (names its LLVM)",
             "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
            {"NVIDIA", "NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
            {"VMware's host GPU (names LLVM)", "SVGA3D; build: RELEASE;  LLVM;", false},
            {"virgl, the host's GPU", "virgl (NVIDIA GeForce RTX 3060/PCIe/SSE2)", false},
            {"WSL with a GPU", "D3D12 (NVIDIA GeForce RTX 3060)", false},
            {"Apple M1", "Apple M1", false},
        };
        for (const auto& row : rows)
            QTest::newRow(row.name)
                << (row.renderer ? QString(row.renderer) : QString()) << row.software;
    }

    void renderPathDecision() {
        QFETCH(QString, renderer);
        QFETCH(bool, software);
        using zorv::app::RenderPath;
        const std::string name = renderer.toStdString();
        const auto path = zorv::app::render_path_for(
            renderer.isNull() ? std::nullopt : std::optional<std::string_view>(name));
        QCOMPARE(path, software ? RenderPath::Software : RenderPath::Gpu);
        if (!renderer.isNull()) QCOMPARE(zorv::app::is_software_renderer(name), software);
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
        run_script(page(), R"js(
            for (const id of ['start', 'loading', 'ready'])
                document.getElementById(id).hidden = id !== 'loading';
        )js");
        QTest::qWait(300);
        QSignalSpy frames(scenes.first(), &QQuickWindow::afterRendering);
        const long before = thread_ticks("llvmpipe").first;
        QTest::qWait(1500);
        const auto [after, threads] = thread_ticks("llvmpipe");
        QVERIFY2(frames.size() >= 5, qPrintable(QString("%1 frames drawn").arg(frames.size())));
        QVERIFY2(
            after == before,
            qPrintable(
                QString("%1 llvmpipe threads used %2 ticks").arg(threads).arg(after - before)));
    }

    void dropsOnTheViewReachThePageWithTheirPaths() {
        open_window(*temp_ / "data");
        QTRY_VERIFY(app_->window().focusProxy() != nullptr);
        await_script(
            page(),
            shell_module() + ".onDragDrop(e => (window.__drops = window.__drops || []).push(e))");

        const QString first = QString::fromStdString((*temp_ / "a folder").string());
        const QString second = QString::fromStdString((*temp_ / "b.jpg").string());
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second),
                      QUrl("https://example.invalid/c.jpg")});
        QWidget* target = app_->window().focusProxy();
        const QPoint centre = target->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        QDragMoveEvent move(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        QVERIFY(drop.isAccepted());

        QTRY_COMPARE(run_script(page(), "(window.__drops ?? []).length").toInt(), 3);
        const QJsonArray drops =
            QJsonDocument::fromJson(
                run_script(page(), "JSON.stringify(window.__drops)").toString().toUtf8())
                .array();
        QCOMPARE(drops[0]["type"].toString(), QString("enter"));
        QCOMPARE(drops[1]["type"].toString(), QString("over"));
        QCOMPARE(drops[2]["type"].toString(), QString("drop"));
        QCOMPARE(drops[2]["paths"].toArray(), (QJsonArray{first, second}));
        // The engine did not open the dropped file itself.
        QCOMPARE(page().url().toString(), QString("zorv://app/index.html"));
    }
};

int main(int argc, char** argv) {
    zorv::app::prepare_process();
    QApplication application(argc, argv);
    zorv::app::apply_identity(application);
    zorv::app::choose_render_path();
    AppTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "app_test.moc"
