// The running instance's side of the hand-over: listens on the user's private socket and hands
// each message's paths to the app, answering once they are taken.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <filesystem>
#include <vector>

#include "common/file_io.h"
#include "common/result.h"

namespace zorv::app {

class InstanceServer : public QObject {
    Q_OBJECT
  public:
    explicit InstanceServer(QObject* parent = nullptr);

    // Replaces whatever is at `socket` (the caller holds the instance lock, so nothing listens
    // there) and listens. Failure: a sentence.
    Result<Unit> listen(const std::filesystem::path& socket);

  signals:
    // A second start's paths; empty when it only wants the window in front.
    void pathsOpened(const std::vector<std::filesystem::path>& paths);

  private:
    void take_connection();

    QLocalServer server_;
};

}  // namespace zorv::app
