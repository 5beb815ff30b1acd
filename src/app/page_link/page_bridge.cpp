#include "app/page_link/page_bridge.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QPromise>

#include "app/page_link/page_paths.h"
#include "common/utf8.h"

namespace zorv::app {
namespace {

QFuture<QJsonObject> answered(QJsonObject value) {
    QPromise<QJsonObject> promise;
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return promise.future();
}

}  // namespace

PageBridge::PageBridge(CommandContext context, QWidget* dialog_parent)
    : context_(context), dialog_parent_(dialog_parent), preparations_(std::move(context)) {
    connect(&preparations_, &Preparations::progress, this, &PageBridge::preparationProgress);
}

PageBridge::~PageBridge() = default;

bool PageBridge::event(QEvent* event) {
    if (event->type() == QEvent::DeferredDelete) return true;
    return QObject::event(event);
}

bool PageBridge::on_mac() const {
#ifdef __APPLE__
    return true;
#else
    return false;
#endif
}

QString PageBridge::prepared_folder() const {
    const auto folder = context_.data_folder();
    if (!folder) return {};
    QString text = QString::fromStdString(path_text(*folder / "prepared"));
    const QString home = QDir::homePath();
    if (home.size() > 1 && text.startsWith(home + '/')) text = "~" + text.mid(home.size());
    return text;
}

bool PageBridge::takes_calls() const {
    return state_ == PageState::Loading || state_ == PageState::Listening;
}

QFuture<QJsonObject> PageBridge::prepare(Result<std::vector<std::filesystem::path>> selection) {
    if (!selection) return answered({{"error", QString::fromStdString(selection.error())}});
    return preparations_.start(std::move(*selection));
}

QFuture<QJsonObject> PageBridge::prepareSelection(const QJsonValue& paths) {
    if (!takes_calls()) return {};
    return prepare(selection_from_page(paths));
}

QFuture<QJsonObject> PageBridge::prepareOpened() {
    if (!takes_calls()) return {};
    if (opened_.empty()) return answered({});
    std::vector<std::filesystem::path> selection = std::move(opened_.front());
    opened_.pop_front();
    emit selectionsWaiting(static_cast<int>(opened_.size()));
    return prepare(std::move(selection));
}

QFuture<QJsonObject> PageBridge::chooseFolder(const QString& title) {
    if (!takes_calls()) return {};
    // One picker at a time; the page never asks for a second one.
    if (picker_) return answered({});

    auto* picker = new QFileDialog(dialog_parent_, title);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setFileMode(QFileDialog::Directory);
    picker->setOption(QFileDialog::ShowDirsOnly);
    auto promise = std::make_shared<QPromise<QJsonObject>>();
    promise->start();
    // Answered as soon as the picker closes, also when the page is lost (which rejects it).
    connect(picker, &QDialog::finished, this, [this, picker, promise](int result) {
        picker_ = nullptr;
        const QList<QUrl> chosen = picker->selectedUrls();
        QJsonObject value;
        if (result == QDialog::Accepted && !chosen.isEmpty()) {
            if (auto path = path_from_picker(chosen.first())) {
                value = {{"path", path_to_page(*path)}};
            } else {
                value = {{"error", QString::fromStdString(path.error())}};
            }
        }
        promise->addResult(value);
        promise->finish();
    });
    picker_ = picker;
    // Not exec(): a nested event loop would hold the engine's own tasks while the picker is up.
    picker->open();
    return promise->future();
}

void PageBridge::pageReady() {
    if (state_ != PageState::Loading) return;
    state_ = PageState::Listening;
    // A notice first: the page waits with opened paths while its error dialog is open.
    for (const QString& message : std::exchange(notices_, {}))
        emit notice(message);
    if (!opened_.empty()) emit selectionsWaiting(static_cast<int>(opened_.size()));
}

void PageBridge::document_changed(bool is_the_page) {
    if (state_ == PageState::Closing) return;
    if (!is_the_page) {
        state_ = PageState::Elsewhere;
    } else if (state_ == PageState::Elsewhere) {
        state_ = PageState::Loading;
    }
}

void PageBridge::page_lost(const QString& notice) {
    if (state_ == PageState::Listening) state_ = PageState::Loading;
    if (picker_) picker_->reject();
    preparations_.end_page();
    if (!notice.isEmpty()) notices_ << notice;
}

void PageBridge::close() {
    state_ = PageState::Closing;
    preparations_.close();
    if (picker_) picker_->reject();
}

void PageBridge::report_drag(const QString& kind, const std::vector<std::filesystem::path>& paths) {
    if (page_is_ready()) emit dragDrop(kind, paths_to_page(paths));
}

void PageBridge::report_transfer(const TransferStatus& status) {
    if (!page_is_ready()) return;
    emit transferStatus(stage_name(status.stage), qint64(status.received), qint64(status.total),
                        QString::fromStdString(status.address), status.port);
}

void PageBridge::open_paths(const std::vector<std::filesystem::path>& paths) {
    if (paths.empty()) return;
    opened_.push_back(paths);
    if (page_is_ready()) emit selectionsWaiting(static_cast<int>(opened_.size()));
}

}  // namespace zorv::app
