// What the page sees of the native side, published on its web channel as "zorvShell". The
// meta-object is the allow-list: the page can call the four methods, read the two constants and
// hear the signals below; nothing else of the program is reachable from it. A method's answer
// is its QFuture, which becomes the page's promise.
#pragma once

#include <QFuture>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <deque>
#include <filesystem>
#include <vector>

#include "app/page_link/command.h"
#include "app/page_link/preparations.h"
#include "app/page_link/transfer_status.h"

class QFileDialog;
class QWidget;

namespace zorv::app {

// Where the page's life stands, as the window sees it.
enum class PageState {
    Elsewhere,  // the view shows another document (or none yet): its calls are ignored
    Loading,    // the page's document, not listening yet: nothing is sent to it
    Listening,  // the page hears drags, opened paths and notices
    Closing,    // the app is closing: nothing new starts
};

class PageBridge : public QObject {
    Q_OBJECT
    // Which words the page's texts use for this computer ("Mac" on macOS).
    Q_PROPERTY(bool onMac READ on_mac CONSTANT)
    // Where prepared galleries are kept, as the information dialog shows it ("" when unknown).
    Q_PROPERTY(QString preparedFolder READ prepared_folder CONSTANT)

  public:
    // `dialog_parent` owns the folder picker; `context` outlives the bridge.
    PageBridge(CommandContext context, QWidget* dialog_parent);
    ~PageBridge() override;

    // Prepares the paths (texts as the page got them) and starts the session for the gallery:
    // {"qrSvg", "expiresInSeconds"} or {"error": message}. Progress comes as preparationProgress.
    Q_INVOKABLE QFuture<QJsonObject> prepareSelection(const QJsonValue& paths);
    // The same for the oldest selection opened with the app (see selectionsWaiting); {} when
    // none waits.
    Q_INVOKABLE QFuture<QJsonObject> prepareOpened();
    // The native folder picker for one folder: {"path"}, {} when cancelled, or {"error"}.
    Q_INVOKABLE QFuture<QJsonObject> chooseFolder(const QString& title);
    // The page listens now: drags reach it, and what waits for it is announced.
    Q_INVOKABLE void pageReady();

    bool on_mac() const;
    QString prepared_folder() const;

    // For the window, not reachable from the page.
    PageState state() const { return state_; }
    bool page_is_ready() const { return state_ == PageState::Listening; }
    std::size_t selections_waiting() const { return opened_.size(); }
    // The view committed a document: the page itself, or another one (ignored from now on).
    void document_changed(bool is_the_page);
    // The page is loaded anew (its renderer died, or another document took its place): its calls
    // are over, and `notice` is shown by the new page once it listens.
    void page_lost(const QString& notice = {});
    // The app is closing: every preparation stops and no new one starts.
    void close();
    void report_drag(const QString& kind, const std::vector<std::filesystem::path>& paths);
    // Paths to open as a drop: they wait here until the page starts preparing them, so a page
    // that has to be reloaded in the meantime loses none.
    void open_paths(const std::vector<std::filesystem::path>& paths);
    // Where the hand-over of the code on screen stands, for the page's status line.
    void report_transfer(const TransferStatus& status);
    Preparations& preparations() { return preparations_; }

  signals:
    void preparationProgress(qint64 completed, qint64 total, const QString& filename);
    // kind: "enter", "over", "drop" or "leave".
    void dragDrop(const QString& kind, const QStringList& paths);
    // How many selections opened with the app wait for prepareOpened.
    void selectionsWaiting(int count);
    // A message for the error dialog that no call of the page asked for.
    void notice(const QString& message);
    // The hand-over of the code on screen: stage ("waiting", "unreached", "oldCode",
    // "connected", "sending", "stalled" or "done"), photos received of total, and where phones
    // reach this computer.
    void transferStatus(const QString& stage, qint64 received, qint64 total, const QString& address,
                        int port);

  protected:
    // A page may call deleteLater on any published object: the bridge ignores it.
    bool event(QEvent* event) override;

  private:
    bool takes_calls() const;
    QFuture<QJsonObject> prepare(Result<std::vector<std::filesystem::path>> selection);

    CommandContext context_;
    QPointer<QWidget> dialog_parent_;
    QPointer<QFileDialog> picker_;
    PageState state_ = PageState::Elsewhere;
    std::deque<std::vector<std::filesystem::path>> opened_;
    QStringList notices_;  // shown by the page once it listens
    Preparations preparations_;
};

}  // namespace zorv::app
