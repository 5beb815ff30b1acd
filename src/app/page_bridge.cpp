#include "app/page_bridge.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QJsonArray>

#include "app/page_path.h"
#include "common/utf8.h"

namespace zorv::app {
namespace {

// Overlapping preparations each take a worker; more calls than this wait their turn.
constexpr int kCommandWorkers = 4;

// The page's paths argument: an array of strings, each as the page got it.
Result<std::vector<std::filesystem::path>> selection_from(const QJsonValue& value) {
    if (!value.isArray()) return fail(kPathsArgumentError);
    std::vector<std::string> texts;
    for (const QJsonValue& path : value.toArray()) {
        if (!path.isString()) return fail(kPathsArgumentError);
        texts.push_back(path.toString().toStdString());
    }
    return selection_from_page(texts);
}

}  // namespace

PageBridge::PageBridge(CommandContext context, QWidget* dialog_parent)
    : context_(std::move(context)), dialog_parent_(dialog_parent) {
    workers_.setMaxThreadCount(kCommandWorkers);
}

PageBridge::~PageBridge() {
    for (const auto& stop : running_)
        stop->request();
    workers_.waitForDone();
}

template <class Function>
void PageBridge::post(Function deliver) {
    // Queued to this object's thread; dropped by Qt if the bridge is destroyed first.
    QMetaObject::invokeMethod(this, std::move(deliver), Qt::QueuedConnection);
}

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

void PageBridge::prepareSelection(int callId, const QJsonValue& paths) {
    if (!document_trusted_ || closing_) return;
    auto selection = selection_from(paths);
    if (!selection) {
        emit preparationFailed(callId, QString::fromStdString(selection.error()));
        return;
    }
    auto stop = std::make_shared<StopFlag>();
    running_.insert(stop);
    const int generation = generation_;
    workers_.start([this, callId, generation, stop, selection = std::move(*selection)] {
        const auto send = [this, callId, generation](const prep::PreparationProgress& progress) {
            post([this, callId, generation, completed = qint64(progress.completed),
                  total = qint64(progress.total),
                  name = QString::fromStdString(progress.filename)] {
                if (generation == generation_)
                    emit preparationProgress(callId, completed, total, name);
            });
        };
        auto info = run_prepare_selection(selection, send, context_, *stop);
        post([this, callId, generation, stop, info = std::move(info)] {
            running_.erase(stop);
            if (generation != generation_) return;
            if (!info) return emit preparationFailed(callId, QString::fromStdString(info.error()));
            emit preparationSucceeded(callId, QString::fromStdString(info->qr_svg),
                                      qint64(info->expires_in_seconds));
        });
    });
}

void PageBridge::chooseFolder(int callId, const QString& title) {
    if (!document_trusted_ || closing_) return;
    // One picker at a time; the page never asks for a second one.
    if (picker_) return emit folderChosen(callId, {});

    auto* picker = new QFileDialog(dialog_parent_, title);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setFileMode(QFileDialog::Directory);
    picker->setOption(QFileDialog::ShowDirsOnly);
    const int generation = generation_;
    connect(picker, &QDialog::finished, this, [this, picker, callId, generation](int result) {
        picker_ = nullptr;
        if (generation != generation_) return;
        const QStringList chosen = picker->selectedFiles();
        emit folderChosen(
            callId, result == QDialog::Accepted && !chosen.isEmpty() ? chosen.first() : QString());
    });
    picker_ = picker;
    // Not exec(): a nested event loop would hold the engine's own tasks while the picker is up.
    picker->open();
}

void PageBridge::pageReady() {
    if (!document_trusted_) return;
    page_ready_ = true;
    flush_held();
}

void PageBridge::set_document_trusted(bool trusted) {
    document_trusted_ = trusted;
    if (!trusted) page_ready_ = false;
}

void PageBridge::report_drag(const QString& kind, const QStringList& paths) {
    if (page_ready_) emit dragDrop(kind, paths);
}

void PageBridge::open_paths(const std::vector<std::filesystem::path>& paths) {
    QStringList texts;
    for (const auto& path : paths)
        texts << QString::fromStdString(path_for_page(path));
    held_paths_.push_back(texts);
    if (page_ready_) flush_held();
}

void PageBridge::flush_held() {
    // A notice first: the page holds the paths while its error dialog is open.
    for (const QString& message : std::exchange(held_notices_, {}))
        emit notice(message);
    for (const QStringList& paths : std::exchange(held_paths_, {}))
        emit pathsOpened(paths);
}

void PageBridge::restart_page(const QString& notice) {
    ++generation_;
    page_ready_ = false;
    for (const auto& stop : running_)
        stop->request();
    running_.clear();
    if (picker_) picker_->reject();
    if (!notice.isEmpty()) held_notices_ << notice;
    // Its code is no longer on screen. Ending it waits for its server thread: not here.
    if (auto session = transfer::take_session(context_.state)) {
        auto ending = std::make_shared<std::optional<transfer::Session>>(std::move(session));
        workers_.start([ending] { ending->reset(); });
    }
}

void PageBridge::stop_all() {
    closing_ = true;
    for (const auto& stop : running_)
        stop->request();
    if (picker_) picker_->reject();
}

}  // namespace zorv::app
