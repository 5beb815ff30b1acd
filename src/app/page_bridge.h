// What the page sees of the native side, published on its web channel as "zorvShell". The
// meta-object is the allow-list: the page can call the three methods, read the two constants and
// hear the signals below; nothing else of the program is reachable from it.
#pragma once

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "app/command.h"
#include "common/stop_flag.h"

class QFileDialog;
class QWidget;

namespace zorv::app {

class PageBridge : public QObject {
    Q_OBJECT
    // Which words the page's texts use for this computer ("Mac" on macOS).
    Q_PROPERTY(bool onMac READ on_mac CONSTANT)
    // Where prepared galleries are kept, as the information dialog shows it ("" when unknown).
    Q_PROPERTY(QString preparedFolder READ prepared_folder CONSTANT)

  public:
    // `dialog_parent` owns the folder picker; `context` outlives the bridge.
    PageBridge(CommandContext context, QWidget* dialog_parent);
    // Stops the preparations still running and waits for them, so none outlives the state it uses.
    ~PageBridge() override;

    // Prepares the paths (strings as the page got them) and starts the session for the gallery.
    // Progress comes as preparationProgress; the call ends with preparationSucceeded or
    // preparationFailed.
    Q_INVOKABLE void prepareSelection(int callId, const QJsonValue& paths);
    // The native folder picker for one folder; answered by folderChosen ("" when cancelled).
    Q_INVOKABLE void chooseFolder(int callId, const QString& title);
    // The page listens now: drags reach it, and paths opened and notices held for it arrive.
    Q_INVOKABLE void pageReady();

    bool on_mac() const;
    QString prepared_folder() const;

    // For the window, not reachable from the page.
    bool page_is_ready() const { return page_ready_; }
    // Whether the document in the view is the page; calls from any other document are ignored.
    void set_document_trusted(bool trusted);
    void report_drag(const QString& kind, const QStringList& paths);
    // Paths to open as a drop: sent at once when the page listens, otherwise held until it does.
    void open_paths(const std::vector<std::filesystem::path>& paths);
    // The page is loaded anew: its calls are over (their preparations stop, their answers are
    // dropped), and `notice` is shown by the new page once it listens.
    void restart_page(const QString& notice = {});
    // The app is closing: every preparation stops and no new one starts.
    void stop_all();

  signals:
    void preparationProgress(int callId, qint64 completed, qint64 total, const QString& filename);
    void preparationSucceeded(int callId, const QString& qrSvg, qint64 expiresInSeconds);
    void preparationFailed(int callId, const QString& message);
    void folderChosen(int callId, const QString& path);
    // kind: "enter", "over", "drop" or "leave".
    void dragDrop(const QString& kind, const QStringList& paths);
    void pathsOpened(const QStringList& paths);
    // A message for the error dialog that no call of the page asked for.
    void notice(const QString& message);

  protected:
    // A page may call deleteLater on any published object: the bridge ignores it.
    bool event(QEvent* event) override;

  private:
    // Runs `deliver` on the UI thread, unless the bridge has gone by then.
    template <class Function>
    void post(Function deliver);
    void flush_held();

    CommandContext context_;
    QPointer<QWidget> dialog_parent_;
    QPointer<QFileDialog> picker_;
    // UI thread only: the page's generation (a restarted page's answers are dropped), whether it
    // listens, and what is held for it.
    int generation_ = 0;
    bool document_trusted_ = false;
    bool page_ready_ = false;
    bool closing_ = false;
    std::vector<QStringList> held_paths_;
    QStringList held_notices_;
    std::set<std::shared_ptr<StopFlag>> running_;
    QThreadPool workers_;
};

}  // namespace zorv::app
