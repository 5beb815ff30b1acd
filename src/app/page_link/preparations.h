// The preparations the page asked for. Each runs on a worker of its own and answers the page's
// call through a QFuture, which the web channel turns into the page's promise. A page that goes
// (reloaded after its renderer died, or replaced by another document) has its calls answered at
// once, empty, and their preparations stopped: no answer meant for an old page can reach the
// next one, and no session is left behind a QR code nobody sees.
#pragma once

#include <QFuture>
#include <QJsonObject>
#include <QObject>
#include <QPromise>
#include <QThreadPool>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "app/page_link/command.h"
#include "common/stop_flag.h"

namespace zorv::app {

class Preparations : public QObject {
    Q_OBJECT
  public:
    // `context` outlives this object.
    explicit Preparations(CommandContext context, QObject* parent = nullptr);
    // Stops every preparation and waits for them, so none outlives the state it uses.
    ~Preparations() override;

    // Prepares the selection and starts its session. The answer is {"qrSvg", "expiresInSeconds"}
    // or {"error": message}; once closing, the call is not answered (a cancelled future).
    QFuture<QJsonObject> start(std::vector<std::filesystem::path> selection);
    // The page has gone: its preparations stop, their calls are answered now (cancelled), and the
    // session of its QR code ends.
    void end_page();
    // The app is closing: every preparation stops and no new one starts.
    void close();

    // Preparations under way, of any page.
    std::size_t running() const { return running_.size(); }

  signals:
    void started();
    // A progress report of a preparation that the current page is waiting for.
    void progress(qint64 completed, qint64 total, const QString& filename);
    // A preparation of the current page succeeded: its session serves now, and `activity`
    // counts what the phones take from it.
    void succeeded(const std::shared_ptr<zorv::transfer::ActivityLog>& activity);
    void failed(const QString& message);
    // A preparation ended one way or another (its page may be gone).
    void ended();

  private:
    struct Running {
        std::shared_ptr<StopFlag> stop;
        QPromise<QJsonObject> promise;
        std::shared_ptr<transfer::ActivityLog> activity;
    };
    void finish(int id, Result<transfer::TransferInfo> outcome);

    CommandContext context_;
    bool closing_ = false;
    int next_id_ = 0;
    std::map<int, Running> running_;  // UI thread only
    QThreadPool workers_;
};

}  // namespace zorv::app
