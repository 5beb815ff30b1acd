// What the page sees of the native side, published on the page's web channel as "zorvShell":
// invoke a command by name (answered later by `settled`), progress channels, the folder
// picker, and the drag-and-drop events. Only the allowed commands reach program code.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <atomic>

#include "app/command.h"

class QFileDialog;
class QWidget;

namespace zorv::app {

inline constexpr const char* kOpenDialog = "dialog.open";

class PageBridge : public QObject {
    Q_OBJECT
  public:
    // `dialog_parent` owns the folder picker; `context` outlives the bridge.
    PageBridge(CommandContext context, QWidget* dialog_parent);
    // Waits for the commands still running, so none outlives the state it uses.
    ~PageBridge() override;

    // Called by the page. Every call is answered by exactly one `settled`.
    Q_INVOKABLE void invoke(int callId, const QString& command, const QJsonObject& args);

    // For the native drop interception; not reachable from the page.
    void report_drag(const QString& kind, const QStringList& paths) { emit dragDrop(kind, paths); }

  signals:
    // ok: `value` is the result; otherwise the error message. A QVariant, since the channel
    // does not carry a QJsonValue argument of a signal.
    void settled(int callId, bool ok, const QVariant& value);
    // One JSON text per message, in the order sent.
    void channelMessage(int channelId, const QString& message);
    // kind: "enter", "over", "drop" or "leave".
    void dragDrop(const QString& kind, const QStringList& paths);

  protected:
    // A page may call deleteLater on any published object: the bridge ignores it.
    bool event(QEvent* event) override;

  private:
    void prepare_selection(int call_id, const QJsonObject& args);
    void open_folder_picker(int call_id, const QJsonObject& args);
    void settle(int call_id, bool ok, const QJsonValue& value) {
        emit settled(call_id, ok, value.toVariant());
    }
    // Runs `deliver` on the UI thread, unless the bridge has gone by then.
    template <class Function>
    void post(Function deliver);

    CommandContext context_;
    QPointer<QWidget> dialog_parent_;
    QPointer<QFileDialog> picker_;
    std::atomic<bool> closing_{false};
    QThreadPool workers_;
};

}  // namespace zorv::app
