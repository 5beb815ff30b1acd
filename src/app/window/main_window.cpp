#include "app/window/main_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <stdexcept>

#include "app/app_log.h"
#include "app/page_link/page_bridge.h"
#include "app/window/activation.h"
#include "app/window/asset_scheme.h"
#include "app/window/drop_filter.h"
#include "app/window/shell_page.h"

namespace zorv::app {
namespace {

QByteArray embedded_file(const QString& resource) {
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the embedded file " + resource.toStdString() + " is missing");
    return file.readAll();
}

constexpr const char* kWebChannelClient = "qwebchannel";

// Qt's web channel client, in the page's own world before any script of the page runs, so the
// page's policy can stay at script-src 'self'.
QWebEngineScript web_channel_client() {
    QWebEngineScript script;
    script.setName(kWebChannelClient);
    script.setSourceCode(QString::fromUtf8(embedded_file(":/qtwebchannel/qwebchannel.js")));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

// What a document lacks of its link to the app: "" when it has both the channel's client and its
// transport. The client is a script the engine hands to the page's frame in the renderer; right
// after a renderer death that hand-over can miss the frame, which then lacks it in every document.
constexpr const char* kLinkCheck =
    "[typeof QWebChannel === 'function' ? '' : 'the channel client',"
    " window.qt && window.qt.webChannelTransport ? '' : 'the transport']"
    ".filter(Boolean).join(' and ')";

const char* termination_text(QWebEnginePage::RenderProcessTerminationStatus status) {
    switch (status) {
        case QWebEnginePage::NormalTerminationStatus:
            return "ended normally";
        case QWebEnginePage::AbnormalTerminationStatus:
            return "ended abnormally";
        case QWebEnginePage::CrashedTerminationStatus:
            return "crashed";
        case QWebEnginePage::KilledTerminationStatus:
            return "was killed";
    }
    return "ended";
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
    connect(page_.get(), &QWebEnginePage::loadStarted, this, [this] { ++loads_; });
    connect(page_.get(), &QWebEnginePage::loadFinished, this, &MainWindow::on_load_finished);
    connect(page_.get(), &QWebEnginePage::renderProcessTerminated, this,
            &MainWindow::on_renderer_ended);
    load_page();
}

MainWindow::~MainWindow() {
    // The view lets go of the page before the page and its profile go.
    setPage(nullptr);
}

void MainWindow::bring_to_front(const std::string& activation_token) {
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activate_window(*this, activation_token);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    bridge_->close();
    emit closing();
    QWebEngineView::closeEvent(event);
}

void MainWindow::load_page() {
    page_->load(asset_url("/index.html"));
}

void MainWindow::on_load_finished(bool ok) {
    if (!ok || !is_page_url(page_->url())) return;
    const quint64 load = loads_;
    QPointer<MainWindow> window(this);
    page_->runJavaScript(QString::fromLatin1(kLinkCheck), QWebEngineScript::MainWorld,
                         [window, load](const QVariant& missing) {
                             if (window) window->on_link_checked(load, missing);
                         });
}

void MainWindow::on_link_checked(quint64 load, const QVariant& missing) {
    // No answer: the renderer died or the page is going away, which is handled where it happens.
    // An answer about an earlier load is stale.
    if (!missing.isValid() || load != loads_ || stopped_ != nullptr) return;
    if (missing.toString().isEmpty()) {
        unlinked_loads_ = 0;
        return;
    }
    const bool again = ++unlinked_loads_ < kUnlinkedLoadLimit;
    qCWarning(windowLog).noquote()
        << QStringLiteral(
               "the page came up without its link to the app (missing %1; %2 of at most %3 "
               "loads in a row): %4")
               .arg(missing.toString())
               .arg(unlinked_loads_)
               .arg(kUnlinkedLoadLimit)
               .arg(again ? "loading it again" : "not loading it again");
    if (!again) return show_stopped();
    // A frame that missed the client keeps missing it: it is handed over once more first.
    for (const QWebEngineScript& client : page_->scripts().find(kWebChannelClient))
        page_->scripts().remove(client);
    page_->scripts().insert(web_channel_client());
    load_page();
}

void MainWindow::on_url_changed(const QUrl& url) {
    const bool is_the_page = is_page_url(url);
    bridge_->document_changed(is_the_page);
    if (is_the_page) return;
    // A document the navigation guard never saw (about:blank) has the page's origin and the
    // channel: the bridge ignores it from now on, and the page comes back in its place.
    bridge_->page_lost();
    QTimer::singleShot(0, this, &MainWindow::load_page);
}

void MainWindow::on_renderer_ended(QWebEnginePage::RenderProcessTerminationStatus status,
                                   int exit_code) {
    if (status == QWebEnginePage::NormalTerminationStatus) return;
    const bool again = restarts_.allow(RendererRestarts::Clock::now());
    qCWarning(windowLog).noquote()
        << "the page's renderer" << termination_text(status)
        << QStringLiteral("(exit code %1); death").arg(exit_code) << restarts_.count()
        << "of at most" << RendererRestarts::kLimit << "within" << RendererRestarts::kSpan.count()
        << "minutes:" << (again ? "reloading the page" : "not reloading it again");
    // Its calls are answered and its session ended now, before anything of a new page exists.
    bridge_->page_lost(again ? QString::fromUtf8(kWindowRestartedNotice) : QString());
    if (!again) return show_stopped();
    // From the event loop: the engine is still inside its own notification here.
    QTimer::singleShot(0, this, &MainWindow::load_page);
}

void MainWindow::show_stopped() {
    if (stopped_ != nullptr) return;
    stopped_ = new QLabel(QString::fromUtf8(kWindowStoppedMessage), this);
    stopped_->setObjectName("stopped");
    stopped_->setWordWrap(true);
    stopped_->setAlignment(Qt::AlignCenter);
    stopped_->setMargin(28);
    stopped_->setStyleSheet("background: #0e0f10; color: #e9eaec; font-size: 15px;");
    stopped_->setGeometry(rect());
    stopped_->raise();
    stopped_->show();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWebEngineView::resizeEvent(event);
    if (stopped_ != nullptr) stopped_->setGeometry(rect());
}

}  // namespace zorv::app
