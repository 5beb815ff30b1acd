#include "app/page_bridge.h"

#include <QEvent>
#include <QFileDialog>
#include <QJsonDocument>
#include <nlohmann/json.hpp>

namespace zorv::app {
namespace {

// Overlapping preparations each take a worker; more calls than this wait their turn.
constexpr int kCommandWorkers = 4;

QJsonValue json_value(const std::string& json_text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(json_text)).object();
}

}  // namespace

PageBridge::PageBridge(CommandContext context, QWidget* dialog_parent)
    : context_(std::move(context)), dialog_parent_(dialog_parent) {
    workers_.setMaxThreadCount(kCommandWorkers);
}

PageBridge::~PageBridge() {
    closing_ = true;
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

void PageBridge::invoke(int callId, const QString& command, const QJsonObject& args) {
    if (command == QLatin1String(kPrepareSelection)) return prepare_selection(callId, args);
    if (command == QLatin1String(kOpenDialog)) return open_folder_picker(callId, args);
    settle(callId, false,
           QStringLiteral("The command \"%1\" is not allowed in this window.").arg(command));
}

void PageBridge::prepare_selection(int call_id, const QJsonObject& args) {
    const auto json = nlohmann::json::parse(
        QJsonDocument(args).toJson(QJsonDocument::Compact).toStdString(), nullptr, false);
    auto arguments = decode_prepare_arguments(json);
    if (!arguments) return settle(call_id, false, QString::fromStdString(arguments.error()));

    const int channel = static_cast<int>(arguments->progress_channel);
    workers_.start([this, call_id, channel, paths = std::move(arguments->paths)] {
        if (closing_) return;
        const auto send = [this, channel](std::string message) {
            post([this, channel, message = QString::fromStdString(message)] {
                emit channelMessage(channel, message);
            });
        };
        auto info = run_prepare_selection(paths, send, context_);
        post([this, call_id, info = std::move(info)] {
            if (info) return settle(call_id, true, json_value(transfer::to_json(*info)));
            settle(call_id, false, QString::fromStdString(info.error()));
        });
    });
}

void PageBridge::open_folder_picker(int call_id, const QJsonObject& args) {
    const QJsonValue title = args.value("title");
    if (!title.isString() && !title.isUndefined())
        return settle(
            call_id, false,
            QStringLiteral("Invalid argument `title` for the folder picker: expected a string."));
    if (args.value("directory") != QJsonValue(true) || args.value("multiple").toBool(false))
        return settle(call_id, false,
                      QStringLiteral("Only a single folder can be picked in this window."));
    if (picker_)
        return settle(call_id, false, QStringLiteral("The folder picker is already open."));

    auto* picker = new QFileDialog(dialog_parent_, title.toString());
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setFileMode(QFileDialog::Directory);
    picker->setOption(QFileDialog::ShowDirsOnly);
    connect(picker, &QDialog::finished, this, [this, picker, call_id](int result) {
        picker_ = nullptr;
        const QStringList chosen = picker->selectedFiles();
        settle(call_id, true,
               result == QDialog::Accepted && !chosen.isEmpty() ? QJsonValue(chosen.first())
                                                                : QJsonValue(QJsonValue::Null));
    });
    picker_ = picker;
    // Not exec(): a nested event loop would hold the engine's own tasks while the picker is up.
    picker->open();
}

}  // namespace zorv::app
