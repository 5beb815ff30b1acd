#include "app/page_link/preparations.h"

#include <optional>

namespace zorv::app {
namespace {

// Overlapping preparations each take a worker; more calls than this wait their turn.
constexpr int kCommandWorkers = 4;

QJsonObject answer(const Result<transfer::TransferInfo>& outcome) {
    if (!outcome) return {{"error", QString::fromStdString(outcome.error())}};
    return {{"qrSvg", QString::fromStdString(outcome->qr_svg)},
            {"expiresInSeconds", qint64(outcome->expires_in_seconds)}};
}

}  // namespace

Preparations::Preparations(CommandContext context, QObject* parent)
    : QObject(parent), context_(std::move(context)) {
    workers_.setMaxThreadCount(kCommandWorkers);
}

Preparations::~Preparations() {
    for (auto& [id, running] : running_)
        running.stop->request();
    workers_.waitForDone();
}

QFuture<QJsonObject> Preparations::start(std::vector<std::filesystem::path> selection) {
    if (closing_) return {};
    const int id = next_id_++;
    auto stop = std::make_shared<StopFlag>();
    auto activity = std::make_shared<transfer::ActivityLog>();
    Running& running =
        running_.emplace(id, Running{stop, QPromise<QJsonObject>(), activity}).first->second;
    running.promise.start();
    QFuture<QJsonObject> future = running.promise.future();
    emit started();
    workers_.start([this, id, stop, activity, selection = std::move(selection)] {
        // Reports and the outcome come back to the UI thread in the order they were made; a
        // call that is over by then (its page gone) takes neither.
        const auto report = [this, id](const prep::PreparationProgress& progress) {
            QMetaObject::invokeMethod(
                this,
                [this, id, completed = qint64(progress.completed), total = qint64(progress.total),
                 name = QString::fromStdString(progress.filename)] {
                    if (running_.count(id) != 0) emit this->progress(completed, total, name);
                },
                Qt::QueuedConnection);
        };
        auto outcome = run_prepare_selection(selection, report, context_, *stop, activity);
        QMetaObject::invokeMethod(
            this, [this, id, outcome = std::move(outcome)]() mutable { finish(id, outcome); },
            Qt::QueuedConnection);
    });
    return future;
}

void Preparations::finish(int id, Result<transfer::TransferInfo> outcome) {
    const auto found = running_.find(id);
    if (found == running_.end()) return emit ended();  // its page is gone
    QPromise<QJsonObject> promise = std::move(found->second.promise);
    const auto activity = std::move(found->second.activity);
    running_.erase(found);
    promise.addResult(answer(outcome));
    promise.finish();  // the web channel answers the page here
    if (outcome) {
        emit succeeded(activity);
    } else {
        emit failed(QString::fromStdString(outcome.error()));
    }
    emit ended();
}

void Preparations::end_page() {
    for (auto& [id, running] : std::exchange(running_, {})) {
        running.stop->request();
        running.promise.future().cancel();
        running.promise.finish();
    }
    // Their workers still end, each with an `ended` once it has.
    // Its code is no longer on screen. Ending it waits for its server thread: not here.
    if (auto session = transfer::take_session(context_.state)) {
        auto ending = std::make_shared<std::optional<transfer::Session>>(std::move(session));
        workers_.start([ending] { ending->reset(); });
    }
}

void Preparations::close() {
    closing_ = true;
    for (auto& [id, running] : running_)
        running.stop->request();
}

}  // namespace zorv::app
