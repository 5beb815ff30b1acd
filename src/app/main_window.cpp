#include "app/main_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <stdexcept>

#include "app/asset_scheme.h"
#include "app/drop_filter.h"
#include "app/page_bridge.h"
#include "app/shell_page.h"

namespace zorv::app {
namespace {

QByteArray embedded_file(const QString& resource) {
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the embedded file " + resource.toStdString() + " is missing");
    return file.readAll();
}

// Qt's web channel client, in the page's own world before any script of the page runs, so the
// page's policy can stay at script-src 'self'.
QWebEngineScript web_channel_client() {
    QWebEngineScript script;
    script.setName("qwebchannel");
    script.setSourceCode(QString::fromUtf8(embedded_file(":/qtwebchannel/qwebchannel.js")));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

}  // namespace

MainWindow::MainWindow(CommandContext context)
    : bridge_(std::make_unique<PageBridge>(std::move(context), this)),
      assets_(std::make_unique<AssetSchemeHandler>()),
      // Off the record: the engine keeps no cache, cookies or storage on disk.
      profile_(std::make_unique<QWebEngineProfile>()),
      channel_(std::make_unique<QWebChannel>()),
      page_(std::make_unique<ShellPage>(profile_.get())),
      drops_(new DropFilter(*bridge_, this)) {
    embedded_file(":/web/index.html");  // fail at start, not with a blank window
    profile_->installUrlSchemeHandler(kAssetScheme, assets_.get());
    page_->scripts().insert(web_channel_client());
    channel_->registerObject("zorvShell", bridge_.get());
    page_->setWebChannel(channel_.get());
    setPage(page_.get());

    setObjectName("main");
    setWindowTitle("ZORV");
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(true);
    resize(kWindowWidth, kWindowHeight);
    setMinimumSize(kMinimumWidth, kMinimumHeight);

    // Drops arrive at the view's input widget, which the view makes (and remakes) as it needs:
    // the filter follows it from the moment it exists, before any page has loaded.
    installEventFilter(drops_);
    connect(page_.get(), &QWebEnginePage::urlChanged, this, &MainWindow::on_url_changed);
    connect(page_.get(), &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                on_renderer_ended(status);
            });
    load_page();
}

MainWindow::~MainWindow() {
    // The view lets go of the page before the page and its profile go.
    setPage(nullptr);
}

void MainWindow::bring_to_front() {
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    bridge_->stop_all();
    QWebEngineView::closeEvent(event);
}

void MainWindow::load_page() {
    page_->load(asset_url("/index.html"));
}

void MainWindow::restart_page(const QString& notice) {
    bridge_->restart_page(notice);
    load_page();
}

void MainWindow::on_url_changed(const QUrl& url) {
    const bool page = is_page_url(url);
    bridge_->set_document_trusted(page);
    // A document the navigation guard never saw (about:blank) has the page's origin and the
    // channel: the bridge ignores it from now on, and the page comes back in its place.
    if (!page) restart_page({});
}

void MainWindow::on_renderer_ended(QWebEnginePage::RenderProcessTerminationStatus status) {
    if (status == QWebEnginePage::NormalTerminationStatus) return;
    restart_page(QString::fromUtf8(kWindowRestartedNotice));
}

}  // namespace zorv::app
